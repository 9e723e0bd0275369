// The camera information dialog: the identity and state of one connected head, read over the
// serial link when the dialog opens and on Update.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class TKavikII;

class TCamInfoForm : public QDialog {
    Q_OBJECT
public:
    explicit TCamInfoForm(QWidget* parent = nullptr);

    // The camera shown (not owned); null shows nothing.
    void SetCamera(TKavikII* camera);
    TKavikII* Camera() const { return camera_; }
    int CameraNumber() const { return cameraNumber_; }

    // Reads the head, fills the fields, then clicks Update: the head is read twice.
    void FormShow();
    void UpdateCaminfoButClick();
    void ResetCameraClick();

    // The main window's Information button for one camera: nothing unless it exists and is
    // connected; otherwise the dialog is opened modally and freed. True when it was shown.
    static bool ShowFor(TKavikII* camera, QWidget* parent = nullptr);

    QLabel* CamMakeSt = nullptr;
    QLabel* CamModelST = nullptr;
    QLabel* PIDST = nullptr;
    QLabel* TempST = nullptr;
    QLabel* SerialNumST = nullptr;
    QLabel* CamVersionST = nullptr;
    QLabel* T1St = nullptr;
    QLabel* T2ST = nullptr;
    QLabel* AOITLST = nullptr;
    QLabel* AOIBRST = nullptr;
    QLabel* SynchST = nullptr;
    QPushButton* UpdateCaminfoBut = nullptr;
    QPushButton* ResetCamera = nullptr;
    QPushButton* OKBut = nullptr;

private:
    // Reads status and geometry and fills the fields; false when there was nothing to read.
    bool ReadAndShow();

    TKavikII* camera_ = nullptr;
    int cameraNumber_ = 0;
};
