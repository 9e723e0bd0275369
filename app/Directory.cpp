/*
 * Shows a tree of directories and drives from the filesystem root, backed by QFileSystemModel.
 * SelectFolder pre-selects an existing path and SelectedFolder reads the tree's current index.
 * PickFolder combines them: it sets the title, pre-selects the folder, shows the form modally, and
 * writes `chosen` only for OK with a folder current.
 */
#include "Directory.h"

#include <runtime/runtime.h>

#include <QDir>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

TDirectoryForm::TDirectoryForm(QWidget* parent) : QDialog(parent) {
    setObjectName("DirectoryForm");
    setWindowFlag(Qt::WindowStaysOnTopHint);
    resize(360, 420);
    model_ = new QFileSystemModel(this);
    // Only directories and drives are listed, without the "." and ".." entries.
    model_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    // Setting the root path starts the model populating; the tree fills in as directories load.
    model_->setRootPath(QDir::rootPath());
    FolderTree = new QTreeView(this);
    FolderTree->setObjectName("FolderTree");
    FolderTree->setModel(model_);
    FolderTree->setRootIndex(model_->index(QDir::rootPath()));
    // Only column 0, the name, stays visible.
    for (int c = 1; c < model_->columnCount(); ++c) FolderTree->hideColumn(c);
    FolderTree->header()->hide();
    OKBtn = new QPushButton("OK", this);
    OKBtn->setObjectName("OKBtn");
    CancelBtn = new QPushButton("Cancel", this);
    CancelBtn->setObjectName("CancelBtn");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(FolderTree, 1);
    layout->addLayout(buttons);
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

void TDirectoryForm::SelectFolder(const std::string& folder) {
    const QString path = QString::fromStdString(folder);
    // An empty or missing folder leaves nothing selected, so an OK without a click gives an empty
    // result and PickFolder returns false.
    if (folder.empty() || !QDir(path).exists()) return;
    // absolutePath resolves a relative path against the working directory before the model lookup.
    const QModelIndex index = model_->index(QDir(path).absolutePath());
    FolderTree->setCurrentIndex(index);
    FolderTree->scrollTo(index);
}

std::string TDirectoryForm::SelectedFolder() const {
    const QModelIndex index = FolderTree->currentIndex();
    return index.isValid() ? model_->filePath(index).toStdString() : std::string();
}

bool PickFolder(QWidget* parent, const std::string& caption, const std::string& current, std::string& chosen) {
    TDirectoryForm form(parent);
    form.setWindowTitle(QString::fromStdString(caption));
    form.SelectFolder(current);
    if (rt::ShowModal(form) != rt::mrOk) return false;
    const std::string folder = form.SelectedFolder();
    // OK with no folder current also returns false and leaves `chosen` untouched.
    if (folder.empty()) return false;
    chosen = folder;
    return true;
}
