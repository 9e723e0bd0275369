// "Custom Resolution": a width and height for the "Custom" preset of the area of interest.
#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

class TCustomRes : public QDialog {
    Q_OBJECT
public:
    // Opens with the current image size.
    TCustomRes(int width, int height, QWidget* parent = nullptr);

    // On leaving an edit: anything but a whole number above 0 is refused and replaced by "1";
    // false then.
    bool Check(QLineEdit* edit);
    // OK: closes when both edits pass the check, so the result is never 0.
    void OKBtnClick();
    int NewWidth() const;
    int NewHeight() const;

    QLineEdit* WidthEB = nullptr;
    QLineEdit* HeightEB = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

private:
    bool checking_ = false;
};
