// The main window's area of interest: the size modes, the preset and custom sizes, a rectangle
// dragged on the picture, the default area of the settings, and Reset. Every change goes to all
// connected cameras, re-divides the board memory and is saved.
#include "MainForm.h"

#include "AOIMath.h"
#include "Custom.h"
#include "FormTimer.h"
#include "ImageView.h"
#include "InputGrid.h"
#include "RadioGroup.h"
#include "RecordSettingsMath.h"
#include "fgrabwrapper.h"
#include "globals.h"

#include <runtime/runtime.h>

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>


namespace {

// Passes the mouse presses, moves and releases of one object to a function. Other events never
// reach it, so it is not called while the window is being taken down.
class TMouseHook : public QObject {
public:
    // The hook is a child of the watched object, so it is deleted along with it.
    TMouseHook(QObject* watched, std::function<void(QMouseEvent*)> handler)
        : QObject(watched), handler_(std::move(handler)) {
        watched->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        const QEvent::Type t = event->type();
        if (t == QEvent::MouseButtonPress || t == QEvent::MouseMove ||
            t == QEvent::MouseButtonRelease)
            handler_(static_cast<QMouseEvent*>(event));
        // Returning false lets every event still reach the viewport; the hook only observes.
        return false;
    }

private:
    std::function<void(QMouseEvent*)> handler_;
};

} // namespace

void TMasterForm::BuildAOI() {
    QWidget* central = centralWidget();
    sizeradio = new TRadioGroup("Default Resolution", {"Full", "Half", "Quarter"}, central);
    sizeradio->setObjectName("sizeradio");
    // The group starts on Full.
    sizeradio->SetItemIndex(0);
    // The group lays its items out in a column; a row fits the control column better.
    if (auto* column = sizeradio->layout()) {
        QList<QRadioButton*> items = sizeradio->findChildren<QRadioButton*>();
        auto* row = new QHBoxLayout;
        for (QRadioButton* b : items) {
            column->removeWidget(b);
            row->addWidget(b);
            connect(b, &QRadioButton::clicked, this, [this] { sizeradioClick(); });
        }
        static_cast<QVBoxLayout*>(column)->addLayout(row);
    }

    AOIGroup = new QGroupBox("Area of Interest", central);
    AOIGroup->setObjectName("AOIGroup");
    preCB = new QComboBox(AOIGroup);
    preCB->setObjectName("preCB");
    preCB->setToolTip("Preset Resolutions");
    SelectAOISpeed = new QToolButton(AOIGroup);
    SelectAOISpeed->setObjectName("SelectAOISpeed");
    SelectAOISpeed->setText("Select");
    SelectAOISpeed->setCheckable(true);
    SelectAOISpeed->setToolTip("Drag a rectangle on the picture");
    SetAOIButton = NewButton("Set", "SetAOIButton", AOIGroup, &TMasterForm::SetAOIButtonClick);
    ResetAOIBut = NewButton("Reset", "ResetAOIBut", AOIGroup, &TMasterForm::ResetAOIButClick);
    SetDefAOI = NewButton("Set To Default AOI", "SetDefAOI", AOIGroup, &TMasterForm::SetDefAOIClick);
    TLLAb = new QLabel("TL :", AOIGroup);
    TLLAb->setObjectName("TLLAb");
    BRLAb = new QLabel("BR : ", AOIGroup);
    BRLAb->setObjectName("BRLAb");
    // activated fires on a user's choice even when the same item is chosen again, so re-picking a
    // preset applies it again.
    connect(preCB, &QComboBox::activated, this, &TMasterForm::preCBChange);
    connect(SelectAOISpeed, &QToolButton::clicked, this, &TMasterForm::SelectAOISpeedClick);

    auto* grid = new QGridLayout(AOIGroup);
    grid->addWidget(new QLabel("Preset", AOIGroup), 0, 0);
    grid->addWidget(preCB, 0, 1, 1, 3);
    grid->addWidget(SelectAOISpeed, 1, 0);
    grid->addWidget(SetAOIButton, 1, 1);
    grid->addWidget(ResetAOIBut, 1, 2);
    grid->addWidget(SetDefAOI, 1, 3);
    grid->addWidget(TLLAb, 2, 0, 1, 2);
    grid->addWidget(BRLAb, 2, 2, 1, 2);

    ControlColumn->addWidget(sizeradio);
    ControlColumn->addWidget(AOIGroup);

    ImSize->setText("0 x 0");
    // The hook watches the viewport, so mouse positions arrive in viewport coordinates.
    new TMouseHook(Image1->viewport(), [this](QMouseEvent* e) { Image1MouseEvent(e); });
    // The overlay painter is translated to the picture's origin, matching the coordinates
    // Image1MouseEvent passes on.
    Image1->OnPaint = [this](QPainter& p) { DrawSelection(p); };
}

// ---- dragging a rectangle -----------------------------------------------------------------

void TMasterForm::Image1MouseEvent(QMouseEvent* m) {
    const QEvent::Type t = m->type();
    // Subtracting Origin makes the point relative to the picture's top-left corner on screen, the
    // same frame DrawSelection draws in when centred.
    const QPoint p = m->position().toPoint() - Image1->Origin();
    // Only the left button counts. A move is handled only while the left button is held.
    if (t == QEvent::MouseButtonPress && m->button() == Qt::LeftButton) {
        Image1MouseDown(p.x(), p.y());
    } else if (t == QEvent::MouseMove && (m->buttons() & Qt::LeftButton)) {
        Image1MouseMove(p.x(), p.y());
    } else if (t == QEvent::MouseButtonRelease && m->button() == Qt::LeftButton) {
        Image1MouseUp(p.x(), p.y());
    }
}

void TMasterForm::Image1MouseDown(int x, int y) {
    // White-reference picking takes precedence over area selection; the image point is truncated
    // to whole pixels.
    if (WhitePickMode) {
        const QPointF at = Image1->ScreenToImage(QPoint(x, y));
        PickWhiteReference(int(at.x()), int(at.y()));
        return;
    }
    if (!SelectingAOI) return;
    // Start and end begin equal, so the first repaint shows a zero-size rectangle.
    dragStart_ = dragEnd_ = QPoint(x, y);
    dragging_ = true;
    Image1->viewport()->update();
}

void TMasterForm::Image1MouseMove(int x, int y) {
    if (!SelectingAOI || !dragging_) return;
    Image1->viewport()->setCursor(Qt::CrossCursor);
    dragEnd_ = QPoint(x, y);
    Image1->viewport()->update();
}

void TMasterForm::Image1MouseUp(int x, int y) {
    if (!SelectingAOI || !dragging_) return;
    dragging_ = false;
    dragEnd_ = QPoint(x, y);
    Image1->viewport()->unsetCursor();
    const QImage& shown = Image1->Picture();
    // Selection is kept in image pixels; DrawSelection maps it back to the screen with
    // ImageToScreen.
    Selection = SelectionFromDrag(dragStart_.x(), dragStart_.y(), dragEnd_.x(), dragEnd_.y(),
                                  Image1->Zoom(), Image1->OffsetX(), Image1->OffsetY(),
                                  shown.width(), shown.height());
    TLLAb->setText(QString::fromStdString("TL : " + CornerText(Selection.Top, Selection.Left)));
    BRLAb->setText(QString::fromStdString("BR : " + CornerText(Selection.Bottom, Selection.Right)));
    // The frame is copied under the canvas lock and masked after the lock is released, so the lock
    // is held only for the copy. Each connected camera before the first unconnected one replaces
    // Image1's picture, so the last such camera's masked copy stays shown.
    ForEachCameraRow(TRowRule::StopAtUnconnected, [&](const TCameraRow& r) {
        QImage preview;
        {
            std::lock_guard lock(r.Camera->Bitmap.CanvasLock);
            preview = r.Camera->Bitmap.Image.copy();
        }
        MaskOutside(preview, Selection);
        Image1->SetPicture(preview);
    });
    Image1->viewport()->update();
}

void TMasterForm::DrawSelection(QPainter& p) {
    if (!SelectingAOI) return;
    QRect screen;
    if (dragging_) {
        // normalized keeps the size positive when the drag goes up or to the left.
        screen = QRect(dragStart_, dragEnd_).normalized();
    } else if (Selection.Right > Selection.Left && Selection.Bottom > Selection.Top) {
        screen = QRect(Image1->ImageToScreen(QPointF(Selection.Left, Selection.Top)),
                       Image1->ImageToScreen(QPointF(Selection.Right, Selection.Bottom)))
                     .adjusted(0, 0, -1, -1);
    } else {
        return;
    }
    // Black dashes over white: visible on bright and dark scenes alike.
    p.setBrush(Qt::NoBrush);
    // The white solid frame shows through the gaps of the black dashed one drawn over it.
    p.setPen(QPen(Qt::white, 1));
    p.drawRect(screen);
    p.setPen(QPen(Qt::black, 1, Qt::DashLine));
    p.drawRect(screen);
}

// ---- the walks ----------------------------------------------------------------------------

void TMasterForm::ShowCorners(const TKavikII& cam) {
    TLLAb->setText(QString::fromStdString(CornerText(cam.AOITop, cam.AOILeft)));
    BRLAb->setText(QString::fromStdString(CornerText(cam.AOIBottom, cam.AOIRight)));
}

void TMasterForm::AreaChanged(bool wasLive) {
    // Live grabbing resumes through Delay only when it was running before the change.
    BuildSegments();
    SaveSettings();
    if (wasLive) Delay->SetEnabled(true);
}

void TMasterForm::EndSelecting(bool selectEnabled) {
    // Unchecking Select and clearing the drag state removes the overlay at the next repaint.
    SelectAOISpeed->setChecked(false);
    SelectAOISpeed->setEnabled(selectEnabled);
    SelectingAOI = false;
    dragging_ = false;
    Image1->viewport()->update();
}

bool TMasterForm::PauseLiveForArea() {
    // The state is read before TerminateGrabThread is called.
    const bool wasLive = GrabThread != nullptr;
    TerminateGrabThread();
    return wasLive;
}

void TMasterForm::sizeradioClick() {
    // No selection (-1) is treated as Full.
    const int mode = std::max(0, sizeradio->ItemIndex());
    rt::HourglassCursor busy;
    // The area controls stay usable only in Full mode.
    AOIGroup->setEnabled(mode == 0);
    const bool wasLive = PauseLiveForArea();
    // Only preCBChange sets CropRender; every other area change clears it.
    CropRender = false;
    ForEachCameraRow(TRowRule::StopAtUnconnected, [&](const TCameraRow& r) {
        TKavikII& cam = *r.Camera;
        cam.SizeMode = mode;
        cam.CutRes = Settings.CR;
        cam.ApplySizeMode();
        ShowGeometry(cam);
        cam.ApplyColourBalance();
        SnapAndShow(cam, cam.CurrentBuffer);
        rt::ProcessMessages();
        // The event pump and a 250 ms pause run after each camera before its corners are shown.
        rt::Sleep(250);
        ShowCorners(cam);
    });
    AreaChanged(wasLive);
}

void TMasterForm::preCBChange() {
    const std::string item = preCB->currentText().toStdString();
    // A refusal returns before live grabbing is touched.
    if (!AskToDropRecording()) return;
    const bool wasLive = PauseLiveForArea();
    int width = 0, height = 0;
    // Any item that is not a preset opens the custom-size dialog. It uses camera 1's table entry
    // only, and it fails when that camera is missing or not connected.
    if (!ParsePresetItem(item, width, height)) {
        TKavikII* first = CameraTable[0].get();
        bool accepted = false;
        if (first && first->Connected) {
            TCustomRes dlg(first->ImageWidth, first->ImageHeight, this);
            if (rt::ShowModal(dlg) == rt::mrOk) {
                width = dlg.NewWidth();
                height = dlg.NewHeight();
                first->ApplySizeMode();
                // ApplySizeMode recomputes the camera's size for its mode, and the custom size is
                // accepted only within it.
                accepted = first->ImageWidth >= width && first->ImageHeight >= height;
                if (!accepted)
                    rt::MessageDlg("The Width or Height you've enetered is above the maximum "
                                   "allowed for the selected Frame Rate",
                                   rt::MsgType::Error, rt::mbOK);
            }
        }
        // On a cancel, a refusal or a missing camera 1, nothing changes except that live grabbing
        // resumes.
        if (!accepted) {
            if (wasLive) Delay->SetEnabled(true);
            return;
        }
    }
    ForEachCameraRow(TRowRule::StopAtUnconnected, [&](const TCameraRow& r) {
        TKavikII& cam = *r.Camera;
        // Each camera's size is clamped to its own rows for its rate, so heads can end up with
        // different heights.
        const AreaSize a = ClampAreaSize(width, height, cam.RowsForRate());
        // A camera whose SetAOI fails is skipped, and the walk goes on to the next one.
        if (cam.SetAOI(a.width, a.height) != 0) return;
        ImSize->setText(QString("%1 x %2").arg(cam.ImageWidth).arg(cam.ImageHeight));
        ShowCorners(cam);
        // The head reads 1040 or 770 columns; the picture is the middle 1024 or 768 of them.
        const int shown = cam.ImageWidth;
        // The head is set to the wider width, then ImageWidth and the bitmap are set back to the
        // shown width under the canvas lock, so the bitmap holds only the picture. CropRender ends
        // up holding the value from the last camera that reached this line.
        CropRender = CutsFromWiderArea(shown);
        if (CropRender && cam.SetAOI(HeadWidthOf(shown), cam.ImageHeight) == 0) {
            cam.ImageWidth = shown;
            std::lock_guard lock(cam.Bitmap.CanvasLock);
            cam.Bitmap.SetSize(cam.ImageWidth, cam.ImageHeight);
        }
        ShowGeometry(cam);
        cam.ApplyColourBalance();
        // A 500 ms pause before and after the snap.
        rt::Sleep(500);
        cam.Snap(cam.CurrentBuffer);
        rt::Sleep(500);
        SnapStill();
        ShowCameraBitmap(cam);
        rt::ProcessMessages();
    });
    AreaChanged(wasLive);
}

void TMasterForm::SelectAOISpeedClick() {
    EndWhitePick();
    // Any white pick is ended first. Turning Select on needs the recording to be given up; a
    // refusal unchecks the button again.
    if (SelectAOISpeed->isChecked() && !AskToDropRecording()) SelectAOISpeed->setChecked(false);
    SelectingAOI = SelectAOISpeed->isChecked();
    Image1->viewport()->update();
}

void TMasterForm::FinishSet(TKavikII& cam) {
    // After a Set, the Select button stays disabled.
    EndSelecting(false);
    ShowGeometry(cam);
    Image1->SetScrollBars(true);
    rt::Sleep(500);
    cam.Snap(cam.CurrentBuffer);
    rt::Sleep(500);
    SnapStill();
    // The geometry is read back after the snap, so the corners show what the head reports.
    cam.ReadGeometry();
    ShowCorners(cam);
}

void TMasterForm::SetAOIButtonClick() {
    if (!AskToDropRecording()) return;
    const bool wasLive = PauseLiveForArea();
    CropRender = false;
    ForEachCameraRow(TRowRule::StopAtUnconnected, [&](const TCameraRow& r) {
        TKavikII& cam = *r.Camera;
        // The dragged rectangle is clamped to the rows the current rate allows.
        const PictureRect s = ClampRectToRows(Selection, cam.RowsForRate());
        const TKavikII::AOIPlan plan =
            TKavikII::PlanAOIRect(s.Top, s.Left, s.Right, s.Bottom, cam.RowOffset);
        // Nothing dragged, or narrower than the head's column grid: the area stays as it is.
        if (plan.width <= 0 || plan.height <= 0) return;
        if (cam.SetAOIRect(s.Top, s.Left, s.Right, s.Bottom) != 0) return;
        FinishSet(cam);
    });
    // Segments are rebuilt and settings saved even when no camera changed.
    AreaChanged(wasLive);
}

void TMasterForm::ResetAOIButClick() {
    if (!AskToDropRecording()) return;
    const bool wasLive = PauseLiveForArea();
    CropRender = false;
    ForEachCameraRow(TRowRule::StopAtUnconnected, [&](const TCameraRow& r) {
        TKavikII& cam = *r.Camera;
        cam.ApplySizeMode();
        Image1->SetPictureSize(cam.ImageWidth, cam.ImageHeight);
        // Unlike after a Set, Select stays enabled after a Reset.
        EndSelecting(true);
        cam.ApplyColourBalance();
        // Two snaps into buffer 1 with a pause between them, then segments, settings and record
        // time are refreshed for each camera inside the walk.
        SnapAndShow(cam, 1);
        rt::ProcessMessages();
        rt::Sleep(250);
        SnapAndShow(cam, 1);
        BuildSegments();
        SaveSettings();
        ShowRecordTime(r.Position);
        ImSize->setText(QString("%1 x %2").arg(cam.ImageWidth).arg(cam.ImageHeight));
        ShowCorners(cam);
    });
    // Segments were already rebuilt inside the walk, so only live grabbing is restored here.
    if (wasLive) Delay->SetEnabled(true);
}

void TMasterForm::SetDefAOIClick() {
    if (!AskToDropRecording()) return;
    const bool wasLive = PauseLiveForArea();
    CropRender = false;
    bool refused = false, changed = false;
    ForEachCameraRow(TRowRule::StopAtUnconnected, [&](const TCameraRow& r) {
        // After a refusal the walk keeps running but changes no further camera.
        if (refused) return;
        TKavikII& cam = *r.Camera;
        if (!DefaultAOIFits(cam.RowsForRate(), Settings.DefTop, Settings.DefBottom)) {
            rt::MessageDlg("The Default AOI is out of range for the current frame rate",
                           rt::MsgType::Error, rt::mbOK);
            refused = true;
            return;
        }
        if (cam.SetAOIRect(Settings.DefTop, Settings.DefLeft, Settings.DefRight,
                           Settings.DefBottom) != 0)
            return;
        changed = true;
        FinishSet(cam);
    });
    // Cameras changed before a refusal keep their new area, so their segments must follow it.
    if (changed)
        AreaChanged(wasLive);
    else if (wasLive)
        Delay->SetEnabled(true);
}
