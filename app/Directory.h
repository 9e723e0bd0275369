// The folder picker: a folder tree from the root, OK and Cancel.
#pragma once

#include <QDialog>

#include <string>

class QFileSystemModel;
class QPushButton;
class QTreeView;

class TDirectoryForm : public QDialog {
    Q_OBJECT
public:
    explicit TDirectoryForm(QWidget* parent = nullptr);

    // Selects `folder` when it exists; otherwise nothing is selected.
    void SelectFolder(const std::string& folder);
    // The selected folder's path, empty when none is selected.
    std::string SelectedFolder() const;

    QTreeView* FolderTree = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

private:
    QFileSystemModel* model_ = nullptr;
};

// The picker captioned `caption`, opened on `current`; true with `chosen` set on OK with a
// folder selected.
bool PickFolder(QWidget* parent, const std::string& caption, const std::string& current, std::string& chosen);
