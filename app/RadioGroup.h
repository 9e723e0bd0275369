// A titled group of radio buttons addressed by item index, as the settings dialogs use them.
#pragma once

#include <QButtonGroup>
#include <QGroupBox>
#include <QRadioButton>
#include <QStringList>
#include <QVBoxLayout>

class TRadioGroup : public QGroupBox {
public:
    TRadioGroup(const QString& title, const QStringList& items, QWidget* parent = nullptr)
        : QGroupBox(title, parent), buttons_(new QButtonGroup(this)) {
        auto* layout = new QVBoxLayout(this);
        for (int i = 0; i < items.size(); ++i) {
            auto* b = new QRadioButton(items[i], this);
            buttons_->addButton(b, i);
            layout->addWidget(b);
        }
    }
    // -1 when no item is chosen.
    int ItemIndex() const { return buttons_->checkedId(); }
    // An index outside the items leaves none chosen.
    void SetItemIndex(int index) {
        if (QAbstractButton* b = buttons_->button(index)) {
            b->setChecked(true);
        } else if (QAbstractButton* c = buttons_->checkedButton()) {
            buttons_->setExclusive(false);
            c->setChecked(false);
            buttons_->setExclusive(true);
        }
    }
    int Count() const { return static_cast<int>(buttons_->buttons().size()); }
    QString ItemText(int index) const {
        QAbstractButton* b = buttons_->button(index);
        return b ? b->text() : QString();
    }

private:
    QButtonGroup* buttons_;
};
