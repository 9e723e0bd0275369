// The main window's private state, as the window tests read and set it.
#pragma once

#include "FormTimer.h"
#include "FullView.h"
#include "MainForm.h"
#include "ToolsState.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <strata/TStrata.h>

// Each member is a reference bound to the matching private member of one TMasterForm, so a test
// that reads or assigns through the probe reads or changes that form directly; the probe must not
// outlive the form it was built from.
struct TMasterFormProbe {
    explicit TMasterFormProbe(TMasterForm& f)
        : CameraTable(f.CameraTable), CurrentCamera(f.CurrentCamera), CamCount(f.CamCount),
          CaptureMode(f.CaptureMode), GrabThread(f.GrabThread), InputGrid(f.InputGrid),
          Image1(f.Image1), ImSize(f.ImSize), ZoomLabel(f.ZoomLabel), VABut(f.VABut),
          ViewLabel(f.ViewLabel), SettingsBtn(f.SettingsBtn), HelpMenu(f.HelpMenu),
          SegmentIndex(f.SegmentIndex), SliderMuted(f.SliderMuted), Strata1(f.Strata1),
          CurrentFrameEdit(f.CurrentFrameEdit), CurMSEdit(f.CurMSEdit), MarkinEdit(f.MarkinEdit),
          Markoutedit(f.Markoutedit), FileSizeEdit(f.FileSizeEdit), Playtimer(f.Playtimer),
          Playratespin(f.Playratespin), playimage(f.playimage), StopBut(f.StopBut),
          TriggerBut(f.TriggerBut), ArmLabel(f.ArmLabel), TrigLabel(f.TrigLabel),
          TRiggerCombo(f.TRiggerCombo), MemSegCB(f.MemSegCB), Form(f),
          FileInputMode(f.FileInputMode), BrightSpin(f.BrightSpin), ContrastSpin(f.ContrastSpin),
          PostRecWB(f.PostRecWB), PostGammaCombo(f.PostGammaCombo), Timer1(f.Timer1),
          FullScreenForm(f.FullScreenForm), AVIPlayback(f.AVIPlayback), ReviewIndex(f.ReviewIndex),
          PlayLoop(f.PlayLoop), LockRate(f.LockRate), PlayStep(f.PlayStep), FreeSpaceMB(f.FreeSpaceMB),
          Tools(f.Tools) {}

    // A reference to the form's own array of four slots, so a camera the form adds, replaces or
    // resets shows up here at once.
    std::array<std::unique_ptr<TKavikII>, 4>& CameraTable;
    int& CurrentCamera;
    int& CamCount;
    int& CaptureMode;
    // Pointers are held by reference, so the probe sees the form's later reassignment or clearing
    // of a pointer, such as the thread being set back to nullptr, not a copy taken at
    // construction.
    TFrameGrabThread*& GrabThread;
    TInputGrid*& InputGrid;
    TImageView*& Image1;
    QLabel*& ImSize;
    QLabel*& ZoomLabel;
    QPushButton*& VABut;
    QLabel*& ViewLabel;
    QPushButton*& SettingsBtn;
    QMenu*& HelpMenu;
    int& SegmentIndex;
    bool& SliderMuted;
    TStrata*& Strata1;
    QLineEdit*& CurrentFrameEdit;
    QLineEdit*& CurMSEdit;
    QLineEdit*& MarkinEdit;
    QLineEdit*& Markoutedit;
    QLineEdit*& FileSizeEdit;
    TFormTimer*& Playtimer;
    QSpinBox*& Playratespin;
    QLabel*& playimage;
    QPushButton*& StopBut;
    QPushButton*& TriggerBut;
    QLabel*& ArmLabel;
    QLabel*& TrigLabel;
    QComboBox*& TRiggerCombo;
    QComboBox*& MemSegCB;
    // The whole form is kept for the forwarding calls below, which reach the form's own members
    // that have no field here.
    TMasterForm& Form;

    // The segment in use of camera n.
    TMemSegment* Segment(int n) const { return Form.CurrentSegment(n); }
    void SelectSegment(int k) { Form.SelectSegment(k); }
    void AddFrameOverlay(std::function<void(QImage&)> o) { Form.AddFrameOverlay(std::move(o)); }

    bool& FileInputMode;
    QSpinBox*& BrightSpin;
    QSpinBox*& ContrastSpin;
    QComboBox*& PostRecWB;
    QComboBox*& PostGammaCombo;
    TFormTimer*& Timer1;
    TFullScreenForm*& FullScreenForm;
    TFormTimer*& AVIPlayback;
    int& ReviewIndex;
    bool& PlayLoop;
    bool& LockRate;
    int& PlayStep;
    // A reference to the form's own function object, so assigning a new one here replaces the one
    // the form calls with a path.
    std::function<long long(const std::string&)>& FreeSpaceMB;
    TToolsState& Tools;
};

// The tools' overlays a saved frame burns in: a green cross hair and red grid lines across, 20
// pixels apart through (10, 30).
inline void SetBurnInTools(TToolsState& t) {
    // Only these seven fields are set; every other tool setting keeps whatever value it had
    // before.
    t.CrossHairOn = true;
    t.CRColour = QColor(0, 255, 0);
    t.GridOn = true;
    t.GridType = GridX;
    t.GridSpacing = 20;
    t.GridCentreX = 10;
    t.GridCentreY = 30;
}
