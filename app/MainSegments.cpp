// Trigger position and memory segments on the main window: the trigger choice with its custom
// dialog, the segment selector, the division of the board memory, and "Segments.bin".
#include "CustomTrig.h"
#include "InputGrid.h"
#include "MainForm.h"
#include "Segment.h"
#include "SegmentMath.h"
#include "fgrabwrapper.h"
#include "globals.h"

#include <runtime/runtime.h>

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

// Builds the Record group with the trigger list, its custom button and the segment list. The
// handlers are tied to activated, so only the operator's picks run them and setCurrentIndex does
// not. The segment list holds just "1" until BuildSegments refills it. BuildRecordSettings later
// inserts its rows into this group's form layout, so this must run first.
void TMasterForm::BuildSegmentsGroup() {
    RecGroupBox = new QGroupBox("Record", centralWidget());
    RecGroupBox->setObjectName("RecGroupBox");
    TRiggerCombo = new QComboBox(RecGroupBox);
    TRiggerCombo->setObjectName("TRiggerCombo");
    TRiggerCombo->setToolTip("Record Trigger Setting");
    TRiggerCombo->addItems({"Start", "Center (50%)", "End", "Custom"});
    BitBtn1 = new QPushButton("...", RecGroupBox);
    BitBtn1->setObjectName("BitBtn1");
    BitBtn1->setToolTip("Custom Trigger");
    BitBtn1->setFixedWidth(32);
    MemSegCB = new QComboBox(RecGroupBox);
    MemSegCB->setObjectName("MemSegCB");
    MemSegCB->setToolTip("Memory Segment");
    MemSegCB->addItem("1");
    auto* trig = new QHBoxLayout;
    trig->addWidget(TRiggerCombo, 1);
    trig->addWidget(BitBtn1);
    auto* form = new QFormLayout(RecGroupBox);
    form->addRow("Trigger", trig);
    form->addRow("Segment", MemSegCB);
    connect(TRiggerCombo, &QComboBox::activated, this, &TMasterForm::TRiggerComboChange);
    connect(BitBtn1, &QPushButton::clicked, this, &TMasterForm::BitBtn1Click);
    connect(MemSegCB, &QComboBox::activated, this, &TMasterForm::MemSegCBChange);
    ControlColumn->addWidget(RecGroupBox);
}

// setCurrentIndex emits no activated signal, so MemSegCBChange is not run; SegmentIndex is clamped
// to 0 because an empty list reports -1.
void TMasterForm::SelectSegment(int k) {
    MemSegCB->setCurrentIndex(k);
    SegmentIndex = std::max(0, MemSegCB->currentIndex());
}

void TMasterForm::TRiggerComboChange() {
    // Once for every camera row, on the current camera's figures.
    ForEachCameraRow(TRowRule::StopAtUnconnected, [&](const TCameraRow&) {
        // Only the Custom item does anything; Start, Center and End just stay selected in the
        // list.
        if (TRiggerCombo->currentIndex() != TriggerCustom) return;
        // CurrentCamera counts from 1 over the four table slots; any other value, or an empty
        // slot, gives null and the dialog is skipped.
        const TKavikII* cur = CurrentCamera >= 1 && CurrentCamera <= 4 ? CameraTable[CurrentCamera - 1].get()
                                                                       : nullptr;
        if (cur) ChooseCustomTrigger(cur->BufferCount, cur->FrameRate, *TRiggerCombo, this);
    });
}

void TMasterForm::BitBtn1Click() {
    // Setting the index by code emits no activated signal, so the handler is called directly.
    TRiggerCombo->setCurrentIndex(TriggerCustom);
    TRiggerComboChange();
}

void TMasterForm::BuildSegments() {
    // Stays 1 if no row has a camera; otherwise it ends as the segment count of the last camera
    // planned, and the selector lists that many.
    int count = 1;
    ForEachCameraRow(TRowRule::EveryRow, [&](const TCameraRow& r) {
        TKavikII* cam = r.Camera;
        if (!cam) return;
        const SegmentLayout l = PlanSegments(cam->TotalBuffers, Settings.NumSegs,
                                             Settings.CustomLen, Settings.CustomUnits,
                                             cam->FrameRate);
        if (l.FellBack) {
            rt::MessageDlg(NoSegmentsMessage(InputGrid->Text(r.Row, TInputGrid::ColName).toStdString()),
                           rt::MsgType::Error, rt::mbOK);
            // The settings are reset inside the loop, so cameras on later rows are planned with
            // NumSegs 1 and CustomLen "10".
            Settings.NumSegs = 1;
            Settings.CustomLen = "10";
        }
        cam->Segments = MakeSegments(l);
        cam->BufferCount = l.Length;
        count = l.Count;
    });
    MemSegCB->clear();
    for (int k = 1; k <= count; ++k)
        MemSegCB->addItem(QString::number(k));
    SelectSegment(0);
}

void TMasterForm::MemSegCBChange() {
    // The index is kept even with no camera connected; downloading is enabled only for a segment
    // whose Analysed flag is non-zero.
    SegmentIndex = std::max(0, MemSegCB->currentIndex());
    if (!AnyCameraConnected()) return;
    BindSlider(CurrentCamera);
    const TMemSegment* s = CurrentSegment(CurrentCamera);
    EnableNamed({"DownloadConvertBut"}, s && s->Analysed != 0);
}

std::vector<CameraSegments> TMasterForm::ConnectedSegmentTables() const {
    std::vector<CameraSegments> cams;
    // Only connected rows are visited, so r.Camera is dereferenced without a check; each entry
    // copies the number, frame rate, shutter and segment table.
    ForEachCameraRow(TRowRule::SkipUnconnected, [&](const TCameraRow& r) {
        const TKavikII& cam = *r.Camera;
        cams.push_back({cam.CameraNumber, cam.FrameRate, cam.Shutter, cam.Segments});
    });
    return cams;
}

void TMasterForm::SaveSegments() {
    const std::string error = WriteSegmentsFile(AppDir + SegmentsFileName, ConnectedSegmentTables());
    if (!error.empty()) rt::MessageDlg(error, rt::MsgType::Error, rt::mbOK);
}

bool TMasterForm::LoadSegments() {
    const std::vector<CameraSegments> current = ConnectedSegmentTables();
    std::vector<CameraSegments> read;
    // ReadSegmentsFile gets the connected cameras' tables along with the file and fills read; on
    // an error no camera is changed and false is returned.
    const std::string error = ReadSegmentsFile(AppDir + SegmentsFileName, current, read);
    if (!error.empty()) {
        rt::MessageDlg(error, rt::MsgType::Error, rt::mbOK);
        return false;
    }
    for (const CameraSegments& c : read) {
        // CameraNumber counts from 1 and the slot is dereferenced, so every entry read must name a
        // camera present in the table.
        TKavikII& cam = *CameraTable[c.CameraNumber - 1];
        cam.FrameRate = c.FrameRate;
        cam.Shutter = c.Shutter;
        cam.Segments = c.Segments;
    }
    return true;
}

// The callbacks capture this, so the host must not be called once the form is gone. FirstConnected
// looks only at table slot 0.
TMemSegHost TMasterForm::SegmentationHost() {
    TMemSegHost host;
    host.CurrentCamera = [this]() -> const TKavikII* {
        return CurrentCamera >= 1 && CurrentCamera <= 4 ? CameraTable[CurrentCamera - 1].get() : nullptr;
    };
    host.AnyConnected = [this] { return AnyCameraConnected(); };
    host.FirstConnected = [this] { return CameraTable[0] && CameraTable[0]->Connected; };
    host.BuildSegments = [this] { BuildSegments(); };
    return host;
}
