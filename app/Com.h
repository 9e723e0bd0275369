// "Saving Out Options": individual or joined save, the output size with its aspect rule, the
// comment, and on the joined page the two cameras and their orientation.
#pragma once

#include <QDialog>

#include <string>

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStackedWidget;
class TRadioGroup;

class TComForm : public QDialog {
    Q_OBJECT
public:
    explicit TComForm(QWidget* parent = nullptr);

    // The caller's camera captions (the check list) and size (fields and reference size).
    void AddCamera(const QString& caption);
    void SetSize(int width, int height);

    // OK on the shown page.
    void OKBtnClick();
    void JoinOKBtnClick();
    // A size field on Enter or on leaving it.
    void SizeFieldDone(QLineEdit* field);

    // Results.
    bool Joined = false;
    int OutWidth = 0, OutHeight = 0;
    int Orientation = 0; // 0 horizontal, 1 vertical
    std::string FirstName, SecondName;
    std::string Comment;
    int RefWidth = 0, RefHeight = 0;

    QStackedWidget* Pages = nullptr;
    TRadioGroup* OptionsRadio = nullptr;
    QLineEdit* WidthEdit = nullptr;
    QLineEdit* HeightEdit = nullptr;
    QCheckBox* AspectCheck = nullptr;
    QLineEdit* CommentEdit = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;
    QListWidget* CameraList = nullptr;
    TRadioGroup* OrientationRadio = nullptr;
    QLineEdit* JoinWidthEdit = nullptr;
    QLineEdit* JoinHeightEdit = nullptr;
    QCheckBox* JoinAspectCheck = nullptr;
    QPushButton* JoinOKBtn = nullptr;
    QPushButton* JoinCancelBtn = nullptr;

protected:
    void done(int result) override;

private:
    void OptionChanged();
};
