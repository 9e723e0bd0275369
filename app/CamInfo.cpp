/*
 * A modal dialog that shows the identity and state of one camera head. SetCamera points it at a
 * camera it does not own. ReadAndShow asks that camera object to read its status and geometry,
 * then copies its fields into labels the user can select. ShowFor is the entry point: it checks
 * that the camera is connected, builds the dialog on the stack, reads before showing, and frees
 * the dialog on return.
 */
#include "CamInfo.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "fgrabwrapper.h"
#include "runtime/runtime.h"

namespace {
const char* const NotConnected = "Not connected, please connect first.";
}

TCamInfoForm::TCamInfoForm(QWidget* parent) : QDialog(parent) {
    setObjectName("CamInfoForm");
    setWindowTitle("KavikII Zivi");

    auto* group = new QGroupBox("Camera Information", this);
    auto* grid = new QGridLayout(group);
    int row = 0;
    // Each call adds one label and value row, plus a unit column when one is given, and advances
    // the shared row counter. It returns the value label so the caller can keep it in a member.
    auto add = [&](const char* label, const char* name, const char* unit = nullptr) {
        auto* value = new QLabel(group);
        value->setObjectName(name);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(new QLabel(label, group), row, 0);
        grid->addWidget(value, row, 1);
        if (unit) grid->addWidget(new QLabel(unit, group), row, 2);
        ++row;
        return value;
    };
    CamMakeSt = add("Make", "CamMakeSt");
    // Set here so the field has text before any read; ReadAndShow sets it again.
    CamMakeSt->setText("Norvik Kavik II");
    CamModelST = add("Model", "CamModelST");
    PIDST = add("P ID", "PIDST");
    TempST = add("Temperature", "TempST", "°C");
    SerialNumST = add("Serial No", "SerialNumST");
    CamVersionST = add("Version", "CamVersionST");
    T1St = add("T1", "T1St");
    T2ST = add("T2", "T2ST");
    AOITLST = add("AOI TL", "AOITLST");
    AOIBRST = add("AOIBR", "AOIBRST");
    SynchST = add("Synch", "SynchST");
    grid->setColumnMinimumWidth(1, 180);

    UpdateCaminfoBut = new QPushButton("Update", this);
    UpdateCaminfoBut->setObjectName("UpdateCaminfoBut");
    ResetCamera = new QPushButton("Reset Camera", this);
    ResetCamera->setObjectName("ResetCamera");
    OKBut = new QPushButton("OK", this);
    OKBut->setObjectName("OKBut");
    OKBut->setDefault(true);
    connect(UpdateCaminfoBut, &QPushButton::clicked, this, [this] { UpdateCaminfoButClick(); });
    connect(ResetCamera, &QPushButton::clicked, this, [this] { ResetCameraClick(); });
    connect(OKBut, &QPushButton::clicked, this, &QDialog::accept);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(UpdateCaminfoBut);
    buttons->addWidget(ResetCamera);
    buttons->addStretch();
    buttons->addWidget(OKBut);
    auto* top = new QVBoxLayout(this);
    top->addWidget(group);
    top->addLayout(buttons);
}

void TCamInfoForm::SetCamera(TKavikII* camera) {
    camera_ = camera;
    // Stored at this call; a null camera gives 0.
    cameraNumber_ = camera ? camera->CameraNumber : 0;
}

bool TCamInfoForm::ReadAndShow() {
    if (!camera_) return false;
    // A disconnected camera puts the notice in the model field and leaves the other fields with
    // their last values.
    if (!camera_->Connected) {
        CamModelST->setText(NotConnected);
        return false;
    }
    // Held for the whole read; the cursor returns when this object goes out of scope.
    rt::HourglassCursor busy;
    TKavikII& c = *camera_;
    // Status and geometry are both read before any field is set, so every field comes from the
    // same pair of reads.
    c.ReadStatus();
    c.ReadGeometry();
    auto num = [](int v) { return QString::number(v); };
    CamMakeSt->setText("Norvik Kavik II");
    CamModelST->setText(QString::fromStdString(c.ModelInfo));
    PIDST->setText(QString::fromStdString(c.ProductID));
    TempST->setText(num(c.Temperature));
    SerialNumST->setText(QString::fromStdString(c.SerialNumber));
    CamVersionST->setText(num(c.Version));
    T1St->setText(num(c.Timer1));
    T2ST->setText(num(c.Timer2));
    // Each AOI field shows the row value before the column value: top,left and bottom,right.
    AOITLST->setText(num(c.AOITop) + "," + num(c.AOILeft));
    AOIBRST->setText(num(c.AOIBottom) + "," + num(c.AOIRight));
    SynchST->setText(num(c.SyncMode));
    return true;
}

void TCamInfoForm::FormShow() {
    ReadAndShow();
    UpdateCaminfoBut->click();
}

void TCamInfoForm::UpdateCaminfoButClick() {
    ReadAndShow();
}

void TCamInfoForm::ResetCameraClick() {
    if (camera_ && camera_->Connected) {
        // Nothing is sent to the head; the cursor only shows that the request was taken.
        rt::HourglassCursor busy;
        // The window is blocked for this pause while the hourglass shows.
        rt::Sleep(1000);
        return;
    }
    // Also reached when no camera has been set.
    rt::MessageDlg(NotConnected, rt::MsgType::Information, rt::mbOK);
}

bool TCamInfoForm::ShowFor(TKavikII* camera, QWidget* parent) {
    if (!camera || !camera->Connected) return false;
    // A stack object, so the dialog is freed when ShowFor returns.
    TCamInfoForm form(parent);
    form.SetCamera(camera);
    // The reads happen before the dialog appears, as they would in its show event.
    form.FormShow();
    rt::ShowModal(form);
    return true;
}
