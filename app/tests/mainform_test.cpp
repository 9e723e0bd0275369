// The main window: start-up probe, inventory to input list, connection, row edits, keys, zoom.
#include "AddForm.h"
#include "CamInvent.h"
#include "FrameGrabThread.h"
#include "FullView.h"
#include "ImageView.h"
#include "InputGrid.h"
#include "MainForm.h"
#include "PlaybackMath.h"
#include "fgrabwrapper.h"
#include "mainform_probe.h"
#include "mainwin_fixture.h"
#include "shell_fixture.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QTreeWidget>

#include <chrono>
#include <sstream>
#include <thread>

// Qt's own entry for the shortcut pass of a key press, as its test library uses it.
Q_GUI_EXPORT bool qt_sendShortcutOverrideEvent(QObject* o, ulong timestamp, int k,
                                               Qt::KeyboardModifiers mods, const QString& text,
                                               bool autorep, ushort count);

using namespace shelltest;
namespace fs = std::filesystem;

namespace {

const char* const kNoBoard = "There are No Kavik PCI boards present, please check board "
                             "installation and device drivers.";

TEST_F(MainWin, StartUpWithoutABoardSaysSoOnce) {
    Boot(Machine(0));
    env_.ui().Expect(kNoBoard);
    Open();
    EXPECT_EQ(BoardLevel, 0);
    EXPECT_FALSE(BoardOpen);
    EXPECT_EQ(env_.ui().Texts().size(), 1u);
    EXPECT_EQ(Count(Log(), "Opening PCI Board"), 1);
    EXPECT_EQ(form_->windowTitle(), "KavikII Zivi");

    // Connecting then does nothing: the inventory refuses cameras without boards.
    Inventory({TCamInvEntry{"Cam", 0, 1, 0, 1}});
    env_.ui().ExpectModal([this](QDialog& d) {
        auto& inv = dynamic_cast<TCamInvForm&>(d);
        EXPECT_EQ(inv.CamPosCB->count(), 0);
        env_.ui().Expect("There are no Kavik II boards in this PC.");
        inv.AddBtnClick();
        return rt::mrCancel;
    });
    form_->ConnectButClick();
    EXPECT_EQ(Grid().RowCount(), 0);
}

TEST_F(MainWin, AMissingSliderIsReportedOnceWithHowToRegisterIt) {
    Boot(Machine(1));
    Open();
    // Registered: nothing to say.
    form_->ReportMissingSlider();
    EXPECT_TRUE(env_.ui().Texts().empty());

    form_.reset();
    probe_.reset();
    ASSERT_EQ(com::RegDeleteClassesTree("CLSID\\" + com::StringFromGUID(strata::CLSID_Strata)),
              com::S_OK);
    Open();
    const std::string text = "The frame slider control could not be created (" +
                             com::ErrorText(com::REGDB_E_CLASSNOTREG) +
                             "), so recordings cannot be reviewed. Register it with kavik-regsvr "
                             "and start the program again.";
    env_.ui().Expect(text);
    form_->ReportMissingSlider();
    EXPECT_EQ(env_.ui().Texts().size(), 1u);
    EXPECT_EQ(Count(Log(), "Register it with kavik-regsvr"), 1);
}

TEST_F(MainWin, ProbeLeavesTheBoardClosedAndLogsTheRun) {
    Boot(Machine(1));
    Open();
    EXPECT_GE(BoardLevel, 1);
    EXPECT_FALSE(BoardOpen);
    EXPECT_TRUE(env_.ui().Texts().empty());
    EXPECT_EQ(probe_->SettingsBtn->text(), "Default\n Settings");
    form_->close();
    const std::string log = Log();
    const std::vector<std::string> order = {"*******************************",
                                            "Kavik Zivi II Started",
                                            "Build: ",
                                            "Opening PCI Board",
                                            "Write Reg",
                                            "Kavik Zivi II Closed"};
    size_t at = 0;
    for (const std::string& line : order) {
        const size_t next = log.find(line, at);
        ASSERT_NE(next, std::string::npos) << line;
        at = next;
    }
}

TEST_F(MainWin, TickedCamerasBecomeReadyRowsInListOrder) {
    Boot(Machine(2));
    Open();
    ASSERT_EQ(BoardLevel, 2);
    Inventory({TCamInvEntry{"Front", 0, 1, 0, 1}, TCamInvEntry{"Side", 1, 1, 0, 1}});
    ExpectInventory({1, 2});
    form_->ConnectButClick();
    ASSERT_EQ(Grid().RowCount(), 2);
    EXPECT_EQ(Grid().Text(0, TInputGrid::ColName), "Front");
    EXPECT_EQ(Grid().Text(0, TInputGrid::ColType), "KavikII");
    EXPECT_EQ(Grid().Text(0, TInputGrid::ColSetup), "Master");
    EXPECT_EQ(Grid().Text(1, TInputGrid::ColSetup), "Slave");
    EXPECT_EQ(Grid().Text(1, TInputGrid::ColPosition), "2");
    EXPECT_EQ(Status(0), "Ready");
    EXPECT_EQ(Status(1), "Ready");
    EXPECT_EQ(probe_->CamCount, 2);
    EXPECT_EQ(probe_->CurrentCamera, 2);
    ASSERT_TRUE(probe_->CameraTable[0] && probe_->CameraTable[1]);
    EXPECT_TRUE(probe_->CameraTable[0]->Connected);
    EXPECT_EQ(Count(Log(), "Camera 1 Connected"), 2);
    EXPECT_EQ(probe_->ImSize->text(), QString("%1 x %2")
                                         .arg(probe_->CameraTable[1]->ImageWidth)
                                         .arg(probe_->CameraTable[1]->ImageHeight));
    EXPECT_FALSE(probe_->Image1->Empty());

    // Pressed again: Ready rows are left alone, and a camera already connected is not re-added.
    const TKavikII* first = probe_->CameraTable[0].get();
    ExpectInventory({1});
    form_->ConnectButClick();
    EXPECT_EQ(Grid().RowCount(), 2);
    EXPECT_EQ(probe_->CameraTable[0].get(), first);
    EXPECT_EQ(Count(Log(), "Camera 1 Connected"), 2);

    // F1 / F2 select camera 1's / 2's row, with or without a modifier held.
    struct KeyCase {
        int key;
        Qt::KeyboardModifiers mods;
        int row;
    };
    const KeyCase keys[] = {{Qt::Key_F1, Qt::NoModifier, 0},
                            {Qt::Key_F2, Qt::NoModifier, 1},
                            {Qt::Key_F1, Qt::ShiftModifier, 0},
                            {Qt::Key_F2, Qt::ControlModifier, 1},
                            {Qt::Key_F1, Qt::AltModifier, 0}};
    for (const KeyCase& k : keys) {
        SCOPED_TRACE(k.key - Qt::Key_F1 + 1);
        Grid().Select(1 - k.row);
        Key(probe_->InputGrid, k.key, k.mods);
        EXPECT_EQ(Grid().Selected(), k.row);
        EXPECT_EQ(probe_->CurrentCamera, k.row + 1);
    }
}

TEST_F(MainWin, AltVShowsTheLivePictureAndAltHStopsIt) {
    Boot(Machine(1));
    Open();
    // Nothing connected: View does nothing.
    form_->VAButClick();
    EXPECT_EQ(probe_->CaptureMode, 0);

    Inventory({TCamInvEntry{"Live", 0, 1, 0, 1}});
    ExpectInventory({1});
    form_->ConnectButClick();
    ASSERT_EQ(Status(0), "Ready");
    Grid().Select(0);
    Key(probe_->InputGrid, Qt::Key_V, Qt::AltModifier);
    EXPECT_EQ(probe_->CaptureMode, 1);
    EXPECT_EQ(Status(0), "VIEW");
    EXPECT_TRUE(probe_->ViewLabel->isEnabled());
    ASSERT_NE(probe_->GrabThread, nullptr);
    TFrameGrabThread* thread = probe_->GrabThread;
    const int passes = thread->Passes();
    ASSERT_TRUE(PumpUntil([&] { return thread->Passes() >= passes + 2; }));
    EXPECT_FALSE(probe_->Image1->Empty());
    EXPECT_EQ(probe_->Image1->Picture().width(), probe_->CameraTable[0]->ImageWidth);

    // Alt+V again in View does not start a second thread.
    Key(probe_->InputGrid, Qt::Key_V, Qt::AltModifier);
    EXPECT_EQ(probe_->GrabThread, thread);

    Key(probe_->InputGrid, Qt::Key_H, Qt::AltModifier);
    EXPECT_EQ(probe_->CaptureMode, 0);
    EXPECT_EQ(probe_->GrabThread, nullptr);
    EXPECT_EQ(Status(0), "Ready");
    ASSERT_TRUE(PumpUntil([] { return TFrameGrabThread::Alive() == 0; }));
    EXPECT_FALSE(probe_->ViewLabel->isEnabled());
    EXPECT_NE(Log().find("Create Cap Thread"), std::string::npos);
}

// How the platform delivers a key: the shortcuts (menu and button mnemonics) get it first.
static void Press(QWidget* target, int key, Qt::KeyboardModifiers mods, const QString& text) {
    if (qt_sendShortcutOverrideEvent(target, 0, key, mods, text, false, 1)) return;
    QKeyEvent e(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(target, &e);
}

// The form's keys win over the menu bar's mnemonics: Alt+H is Stop, not the Help menu.
TEST_F(MainWin, FormKeysComeBeforeMenuMnemonics) {
    StartWithOneCamera();
    ASSERT_EQ(Status(0), "Ready");
    form_->show();
    QApplication::setActiveWindow(form_.get());
    probe_->InputGrid->setFocus();
    QCoreApplication::processEvents();
    ASSERT_EQ(QApplication::activeWindow(), form_.get());
    Grid().Select(0);
    Press(probe_->InputGrid, Qt::Key_V, Qt::AltModifier, "v");
    ASSERT_TRUE(PumpUntil([this] { return probe_->CaptureMode == 1; }));
    Press(probe_->InputGrid, Qt::Key_H, Qt::AltModifier, "h");
    EXPECT_EQ(probe_->CaptureMode, 0);
    EXPECT_EQ(probe_->GrabThread, nullptr);
    EXPECT_FALSE(probe_->HelpMenu->isVisible());
}

// The wheel over the scrolling control column scrolls it; a spin box under the pointer changes
// only once it has the focus.
TEST_F(MainWin, TheWheelScrollsTheColumnPastSpinBoxesWithoutTheFocus) {
    Boot(Machine(1));
    Open();
    form_->resize(1200, 500);
    form_->show();
    QApplication::setActiveWindow(form_.get());
    probe_->InputGrid->setFocus();
    QCoreApplication::processEvents();
    QSpinBox* spin = probe_->BrightSpin;
    auto* bar = form_->findChild<QScrollArea*>("ControlScroll")->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    const int before = spin->value(), top = bar->value();
    auto wheel = [spin](int notches) {
        QWheelEvent e(QPointF(5, 5), QPointF(spin->mapToGlobal(QPoint(5, 5))), QPoint(),
                      QPoint(0, -120 * notches), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                      false);
        QApplication::sendEvent(spin, &e);
    };
    wheel(2);
    EXPECT_EQ(spin->value(), before);
    EXPECT_GT(bar->value(), top);

    spin->setFocus();
    QCoreApplication::processEvents();
    ASSERT_TRUE(spin->hasFocus());
    const int scrolled = bar->value();
    wheel(2);
    EXPECT_NE(spin->value(), before);
    EXPECT_EQ(bar->value(), scrolled);
}

// Every Alt+letter reaches one thing: menus and buttons have their own letters, and V and H are
// the window's own keys (View's button mnemonic is the same action).
TEST_F(MainWin, MnemonicsAreUniqueAndLeaveTheFormKeysFree) {
    Boot(Machine(0));
    env_.ui().Expect(kNoBoard);
    Open();
    EXPECT_EQ(shelltest::MnemonicClashes(*form_, "vh", probe_->VABut), "");
    // Mark in, mark out, the whole range, Trigger and Arm are keys of the window too.
    EXPECT_EQ(shelltest::MnemonicClashes(*form_, "becta"), "");
}

TEST_F(MainWin, SelectingAnotherCameraWhileLiveSwitchesTheThread) {
    Boot(Machine(2));
    Open();
    Inventory({TCamInvEntry{"One", 0, 1, 0, 1}, TCamInvEntry{"Two", 1, 1, 0, 1}});
    ExpectInventory({1, 2});
    form_->ConnectButClick();
    Grid().Select(0);
    form_->VAButClick();
    ASSERT_NE(probe_->GrabThread, nullptr);
    EXPECT_EQ(form_->VAButImage(), 0); // in View the button arms
    EXPECT_EQ(probe_->GrabThread->CameraNumber(), 1);
    // A smaller second camera, set up over its serial link while the first one is live: the
    // live picture must take its size, not keep the first one's.
    ASSERT_EQ(probe_->CameraTable[1]->SetAOI(640, 480), 0);
    Grid().Select(1);
    EXPECT_EQ(probe_->CurrentCamera, 2);
    EXPECT_EQ(probe_->GrabThread->CameraNumber(), 2);
    EXPECT_EQ(Status(1), "VIEW");
    TFrameGrabThread* thread = probe_->GrabThread;
    const int passes = thread->Passes();
    ASSERT_TRUE(PumpUntil([&] { return thread->Passes() >= passes + 2; }));
    EXPECT_EQ(probe_->Image1->Picture().width(), probe_->CameraTable[1]->ImageWidth);
    EXPECT_EQ(probe_->Image1->Picture().height(), probe_->CameraTable[1]->ImageHeight);
    EXPECT_LT(probe_->CameraTable[1]->ImageWidth, probe_->CameraTable[0]->ImageWidth);
    form_->StopButClick();
    EXPECT_TRUE(probe_->VABut->isEnabled());
    EXPECT_EQ(Status(0), "Ready");
    EXPECT_EQ(Status(1), "Ready");
}

TEST_F(MainWin, ClosingWhileLiveEndsTheThreadBeforeTheBoard) {
    StartWithOneCamera();
    Grid().Select(0);
    form_->VAButClick();
    ASSERT_NE(probe_->GrabThread, nullptr);
    TFrameGrabThread* thread = probe_->GrabThread;
    ASSERT_TRUE(PumpUntil([&] { return thread->Passes() >= 1; }));
    form_->close();
    EXPECT_EQ(probe_->GrabThread, nullptr);
    EXPECT_FALSE(probe_->CameraTable[0]);
    ASSERT_TRUE(PumpUntil([] { return TFrameGrabThread::Alive() == 0; }));
    const std::string log = Log();
    const size_t terminate = log.find("terminate Capture thread if live");
    const size_t unlive = log.find("Go Un Live");
    const size_t reg = log.find("Write Reg");
    ASSERT_NE(terminate, std::string::npos);
    EXPECT_LT(terminate, unlive);
    EXPECT_LT(unlive, reg);
    EXPECT_NE(log.find("Kavik Zivi II Closed", reg), std::string::npos);
}

// View needs a connected camera on the focused row; otherwise nothing changes, not even the
// statuses of the rows above it.
TEST_F(MainWin, ViewWithoutAFocusedConnectedCameraChangesNothing) {
    StartWithOneCamera();
    ASSERT_EQ(Status(0), "Ready");
    Grid().AddRow("Stuck", "KavikII", "Connecting...", "Master", "Color", "2");
    for (const int focus : {-1, 1}) {
        SCOPED_TRACE(focus);
        if (focus < 0)
            Grid().clearSelection();
        else
            Grid().Select(focus);
        form_->VAButClick();
        EXPECT_EQ(probe_->CaptureMode, 0);
        EXPECT_EQ(probe_->GrabThread, nullptr);
        EXPECT_TRUE(probe_->VABut->isEnabled());
        EXPECT_EQ(Status(0), "Ready");
        EXPECT_EQ(Status(1), "Connecting...");
    }
}

// A row whose camera never connected (its head did not answer) must not keep Stop from bringing
// the connected cameras and the form back to Stopped, wherever it sits in the list.
TEST_F(MainWin, StopStopsTheConnectedCamerasPastAnUnconnectedRow) {
    StartWithOneCamera();
    ASSERT_EQ(Status(0), "Ready");
    Grid().AddRow("Stuck", "KavikII", "Connecting...", "Master", "Color", "2");
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        const int live = Grid().CameraRow(1);
        Grid().Select(live);
        form_->VAButClick();
        ASSERT_EQ(probe_->CaptureMode, 1);
        form_->StopButClick();
        EXPECT_EQ(probe_->CaptureMode, 0);
        EXPECT_TRUE(probe_->VABut->isEnabled());
        EXPECT_EQ(Status(live), "Ready");
        Grid().insertTopLevelItem(0, Grid().takeTopLevelItem(1)); // then the other order
    }
}

TEST_F(MainWin, ConnectingSkipsRowsThatAreNotOffline) {
    Boot(Machine(1));
    Open();
    Grid().AddRow("Stuck", "KavikII", "Connecting...", "Master", "Color", "1");
    form_->ConnectCameras();
    EXPECT_EQ(Status(0), "Connecting...");
    EXPECT_FALSE(probe_->CameraTable[0]);
    EXPECT_EQ(Count(Log(), "Connecting\n"), 0);
}

TEST_F(MainWin, DeletingTheOnlyCameraLeavesAnEmptyListAndImage) {
    Boot(Machine(1));
    Open();
    Inventory({TCamInvEntry{"Only", 0, 1, 0, 1}});
    ExpectInventory({1});
    form_->ConnectButClick();
    ASSERT_EQ(Status(0), "Ready");

    env_.ui().Expect("Delete Only, are you sure?", rt::mrNo);
    form_->delBtnClick();
    EXPECT_EQ(Grid().RowCount(), 1);

    env_.ui().Expect("Delete Only, are you sure?", rt::mrYes);
    form_->delBtnClick();
    EXPECT_EQ(Grid().RowCount(), 0);
    EXPECT_EQ(probe_->CamCount, 0);
    EXPECT_FALSE(probe_->CameraTable[0]);
    EXPECT_TRUE(probe_->Image1->Empty());
    const std::string log = Log();
    EXPECT_LT(log.find("terminate Capture thread if live"), log.find("Go Un Live"));

    // A row that never connected is simply removed.
    Grid().AddRow("Never", "KavikII", "Offline", "Master", "Color", "3");
    probe_->CamCount = 1;
    Grid().Select(0);
    env_.ui().Expect("Delete Never, are you sure?", rt::mrYes);
    form_->delBtnClick();
    EXPECT_EQ(Grid().RowCount(), 0);
}

TEST_F(MainWin, EditChangesTheRowButNotTheColourOfABoardNotYetOpened) {
    Boot(Machine(1));
    Open();
    Grid().AddRow("Old", "KavikII", "Offline", "Master", "Color", "1");
    probe_->CurrentCamera = 1;
    env_.ui().ExpectModal([](QDialog& d) {
        auto& add = dynamic_cast<TAddFrm&>(d);
        EXPECT_EQ(add.windowTitle(), "Edit...");
        EXPECT_FALSE(add.ColourCB->isEnabled());
        EXPECT_TRUE(add.CamPosCB->isEnabled()); // not connected: it may still move
        EXPECT_EQ(add.Name(), "Old");
        add.CamNameEB->setText("New");
        add.CamSetupCB->setCurrentIndex(1);
        add.CamPosCB->setCurrentIndex(2);
        return rt::mrOk;
    });
    form_->editBtnClick();
    EXPECT_EQ(Grid().Text(0, TInputGrid::ColName), "New");
    EXPECT_EQ(Grid().Text(0, TInputGrid::ColSetup), "Slave");
    EXPECT_EQ(Grid().Text(0, TInputGrid::ColColor), "Color");
    EXPECT_EQ(Grid().Text(0, TInputGrid::ColPosition), "3");
    EXPECT_EQ(probe_->CurrentCamera, 3);
}

TEST_F(MainWin, EditKeepsTheBoardPositionOfAConnectedCamera) {
    StartWithOneCamera();
    ASSERT_EQ(Status(0), "Ready");
    Grid().Select(0);
    env_.ui().ExpectModal([](QDialog& d) {
        auto& add = dynamic_cast<TAddFrm&>(d);
        EXPECT_FALSE(add.CamPosCB->isEnabled());
        add.CamPosCB->setCurrentIndex(3);
        add.CamNameEB->setText("Renamed");
        return rt::mrOk;
    });
    form_->editBtnClick();
    EXPECT_EQ(Grid().Text(0, TInputGrid::ColName), "Renamed");
    EXPECT_EQ(Grid().Text(0, TInputGrid::ColPosition), "1");
    EXPECT_EQ(probe_->CurrentCamera, 1);
    EXPECT_EQ(Status(0), "Ready");
}

// Edit applies the row to a connected camera and snaps a fresh picture, but not while the live
// thread is snapping the same board.
TEST_F(MainWin, EditSnapsOnlyWhenNoGrabThreadRuns) {
    StartWithOneCamera();
    ASSERT_EQ(Status(0), "Ready");
    Grid().Select(0);
    struct Case {
        bool live;
        int snaps;
    };
    for (const Case c : {Case{false, 1}, Case{true, 0}}) {
        SCOPED_TRACE(c.live);
        if (c.live) {
            form_->VAButClick();
            ASSERT_NE(probe_->GrabThread, nullptr);
        }
        const int before = Count(Log(), "Render Frame Buffer");
        env_.ui().ExpectModal([](QDialog&) { return rt::mrCancel; });
        form_->editBtnClick();
        EXPECT_EQ(Count(Log(), "Render Frame Buffer") - before, c.snaps);
    }
    form_->StopButClick();
}

TEST_F(MainWin, ZoomStepsFitAndReset) {
    Boot(Machine(0));
    env_.ui().Expect(kNoBoard);
    Open();
    form_->ZoomInButClick();
    form_->ZoomInButClick();
    EXPECT_EQ(probe_->ZoomLabel->text(), "120%");
    for (int i = 0; i < 20; ++i)
        form_->ZoomOutButClick();
    EXPECT_EQ(probe_->ZoomLabel->text(), "10%"); // bounded above zero
    form_->NoZoomButClick();
    EXPECT_EQ(probe_->ZoomLabel->text(), "100.00%");
    EXPECT_EQ(probe_->Image1->OffsetX(), 0);

    struct Case {
        int view, image;
        double current, fitted;
    };
    const Case cases[] = {{800, 1280, 1.0, 0.6},
                          {1280, 1280, 1.3, 1.3},
                          {100, 1280, 1.0, 0.1},
                          {1279, 1280, 2.0, 0.9}};
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(TImageView::FitZoomFactor(c.view, c.image, c.current), c.fitted)
            << c.view << " " << c.image;
}

// A capture library that opens on the n-th attempt (0: never, -1: refuses the format file) and
// closes with a given result.
struct FakeLibrary {
    static inline int succeedOn = 0, closeResult = 0, opens = 0, closes = 0;
    static inline std::vector<std::string> options, formats;
    static int Open(const char* options_, const char* driver, const char* format) {
        EXPECT_STREQ(driver, "");
        options.push_back(options_);
        formats.push_back(format);
        if (succeedOn < 0) return VDR_ERR_FORMAT_FILE;
        return ++opens == succeedOn ? 0 : VDR_ERR_NO_BOARD;
    }
    static int Close() {
        ++closes;
        return closeResult;
    }
    static const char* LastError() { return "format file \"/x/ColKavikSlave.fmt\": line 2: bad"; }
};

TEST_F(MainWin, ProbeOpensUpToTheFirstSuccessAndClosesOnce) {
    struct Case {
        int succeedOn, closeResult, level, opens;
        const char* message;
    };
    const Case cases[] = {
        {0, VDR_ERR_NOT_OPEN, 0, 4, nullptr}, // nothing open: nothing to report
        {1, 0, 4, 1, nullptr},
        {3, 0, 2, 3, nullptr},
        {4, -3, 1, 4, "Problem with Device Driver : -3"},
        {0, -10, 0, 4, "Problem with Device Driver : -10"},
        {-1, VDR_ERR_NOT_OPEN, 0, 1, nullptr}, // the format file is refused once, not four times
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.succeedOn);
        FakeLibrary::succeedOn = c.succeedOn;
        FakeLibrary::closeResult = c.closeResult;
        FakeLibrary::opens = FakeLibrary::closes = 0;
        FakeLibrary::options.clear();
        FakeLibrary::formats.clear();
        if (c.message) env_.ui().Expect(c.message);
        std::string formatError = "stale";
        EXPECT_EQ(ProbeBoards("/x/ColKavikSlave.fmt", FakeLibrary::Open, FakeLibrary::Close,
                              FakeLibrary::LastError, &formatError),
                  c.level);
        EXPECT_EQ(formatError, c.succeedOn < 0 ? FakeLibrary::LastError() : "");
        EXPECT_EQ(FakeLibrary::options.size(), size_t(c.opens));
        EXPECT_EQ(FakeLibrary::closes, 1);
        const std::vector<std::string> all = {" -IM 4096  -DM 15", " -IM 4096  -DM 7",
                                              " -IM 4096  -DM 3", " -IM 4096  -DM 1"};
        EXPECT_EQ(FakeLibrary::options,
                  std::vector<std::string>(all.begin(), all.begin() + c.opens));
        for (const std::string& f : FakeLibrary::formats)
            EXPECT_EQ(f, "/x/ColKavikSlave.fmt");
    }
}

// A recording of eight buffers snapped one by one (each holds another frame of the head):
// binding the slider shows the trigger frame, and every frame the slider moves to shows the
// buffer the segment arithmetic gives, drawn the way the camera renders.
TEST_F(MainWin, SliderFramesShowTheirBuffers) {
    StartWithOneCamera();
    ASSERT_EQ(Status(0), "Ready");
    ASSERT_TRUE(probe_->Strata1->IsCreated());
    TKavikII& cam = *probe_->CameraTable[0];
    const std::vector<QImage> buffers = EightBufferRecording();
    const TMemSegment& s = cam.Segments[0];

    form_->BindSlider(1);
    EXPECT_EQ(cam.RangeBegin, -5);
    EXPECT_EQ(cam.RangeEnd, 2);
    EXPECT_EQ(cam.MarkIn, -5);
    EXPECT_EQ(cam.MarkOut, 2);
    EXPECT_EQ(cam.CurrentFrame, 0);
    EXPECT_EQ(cam.CurrentBuffer, 6);
    EXPECT_EQ(probe_->Image1->Picture(), buffers[6]);
    EXPECT_EQ(probe_->FileSizeEdit->text().toStdString(), FileSizeText(-5, 2, 320, 64));
    EXPECT_EQ(probe_->CurrentFrameEdit->text(), "0000000");

    for (int f = -5; f <= 2; ++f) {
        SCOPED_TRACE(f);
        probe_->Strata1->SetCurrentFrame(f);
        EXPECT_EQ(cam.CurrentFrame, f);
        EXPECT_EQ(cam.CurrentBuffer, FrameToBuffer(s, 8, f).Buffer);
        EXPECT_EQ(probe_->Image1->Picture(), buffers[cam.CurrentBuffer]);
        EXPECT_EQ(probe_->CurrentFrameEdit->text().toStdString(), FrameNumberText(f));
        EXPECT_EQ(probe_->CurMSEdit->text().toStdString(), FrameTimeText(f, cam.FrameRate));
    }
    // The slider keeps to its range; a muted move updates the camera but draws nothing.
    probe_->Strata1->SetCurrentFrame(40);
    EXPECT_EQ(cam.CurrentFrame, 2);
    probe_->SliderMuted = true;
    probe_->Strata1->SetCurrentFrame(-5);
    EXPECT_EQ(cam.CurrentFrame, -5);
    EXPECT_EQ(probe_->Image1->Picture(), buffers[8]);
    probe_->SliderMuted = false;

    // A segment without an analysed recording binds to frame 0 alone and resets the marks.
    cam.Segments[0].Analysed = 0;
    probe_->MarkinEdit->setText("0000012");
    form_->BindSlider(1);
    EXPECT_EQ(cam.RangeBegin, 0);
    EXPECT_EQ(cam.RangeEnd, 0);
    EXPECT_EQ(probe_->MarkinEdit->text(), "0000000");
    EXPECT_EQ(probe_->Markoutedit->text(), "0000000");
    const std::string log = Log();
    EXPECT_NE(log.find("Cam1 Showing Current Frame -5"), std::string::npos);
    EXPECT_NE(log.find("Cam1 Current Buffer is 1\n"), std::string::npos);
}

// Play runs the timer one frame a tick to the mark out and stops there; pressed twice it loops
// without starting again; Space and the keypad keys drive the same handlers.
TEST_F(MainWin, PlayStepsToTheMarkAndLoopsOnASecondPress) {
    const std::vector<QImage> buffers = BoundRecording();
    TKavikII& cam = *probe_->CameraTable[0];
    const TMemSegment& s = cam.Segments[0];
    auto tick = [this] { env_.clock().Advance(200'000); };
    auto key = [this](int k, Qt::KeyboardModifiers m) { Key(probe_->InputGrid, k, m); };

    form_->PlayButClick();
    EXPECT_EQ(probe_->playimage->property("picture").toString(), "Playfimage");
    EXPECT_FALSE(probe_->VABut->isEnabled());
    for (int f = 1; f <= 2; ++f) {
        tick();
        EXPECT_EQ(cam.CurrentFrame, f);
        EXPECT_EQ(ShownBuffer(buffers), FrameToBuffer(s, 8, f).Buffer);
        EXPECT_EQ(probe_->Strata1->CurrentFrame(), f);
    }
    tick(); // past the mark out: stays on it and stops
    EXPECT_EQ(cam.CurrentFrame, 2);
    EXPECT_FALSE(probe_->Playtimer->Enabled());
    tick();
    EXPECT_EQ(cam.CurrentFrame, 2);

    form_->RewindBtnClick();
    EXPECT_EQ(cam.CurrentFrame, -5);
    EXPECT_EQ(ShownBuffer(buffers), 1);
    form_->PlayButClick();
    tick();
    form_->PlayButClick(); // the second press loops, the frame goes on
    EXPECT_EQ(probe_->playimage->property("picture").toString(), "loopfImage");
    tick();
    EXPECT_EQ(cam.CurrentFrame, -3);
    for (int i = 0; i < 6; ++i)
        tick();
    EXPECT_EQ(cam.CurrentFrame, -5) << "wrapped from the mark out to the mark in";
    EXPECT_TRUE(probe_->Playtimer->Enabled());
    // While playing the keypad keys change the rate; Space stops.
    key(Qt::Key_Plus, Qt::KeypadModifier);
    EXPECT_EQ(probe_->Playratespin->value(), 6);
    EXPECT_EQ(probe_->Playtimer->Interval(), 167);
    key(Qt::Key_Space, Qt::NoModifier);
    EXPECT_FALSE(probe_->Playtimer->Enabled());
    EXPECT_EQ(probe_->playimage->property("picture").toString(), "noplayimage");
    EXPECT_TRUE(probe_->VABut->isEnabled());

    // Stopped, the keypad keys step; with Alt they go to the marks.
    const int at = cam.CurrentFrame;
    key(Qt::Key_Plus, Qt::KeypadModifier);
    EXPECT_EQ(cam.CurrentFrame, at + 1);
    key(Qt::Key_Minus, Qt::KeypadModifier);
    EXPECT_EQ(cam.CurrentFrame, at);
    key(Qt::Key_Minus, Qt::KeypadModifier | Qt::AltModifier);
    EXPECT_EQ(cam.CurrentFrame, -5);
    key(Qt::Key_Plus, Qt::KeypadModifier | Qt::AltModifier);
    EXPECT_EQ(cam.CurrentFrame, 2);
    EXPECT_EQ(ShownBuffer(buffers), 8);
    form_->StepFButClick(); // the slider keeps the frame in its range
    EXPECT_EQ(cam.CurrentFrame, 2);

    // Backwards, and the rate's bounds.
    form_->PlayBackButClick();
    EXPECT_EQ(probe_->playimage->property("picture").toString(), "playbimage");
    tick();
    EXPECT_EQ(cam.CurrentFrame, 1);
    form_->StopButClick();
    probe_->Playratespin->setValue(0);
    EXPECT_EQ(probe_->Playratespin->value(), 1);
    EXPECT_EQ(probe_->Playtimer->Interval(), 1000);
    probe_->Playratespin->setValue(30);
    EXPECT_EQ(probe_->Playtimer->Interval(), 33);
}

// Marks from the buttons, from typed values with their messages, and the whole range.
TEST_F(MainWin, MarksFromButtonsTypedValuesAndTheWholeRange) {
    BoundRecording();
    TKavikII& cam = *probe_->CameraTable[0];
    TStrata& slider = *probe_->Strata1;

    slider.SetCurrentFrame(-3);
    form_->MarkinbutClick();
    slider.SetCurrentFrame(1);
    form_->MarkoutbutClick();
    EXPECT_EQ(slider.SubBegFrame(), -3);
    EXPECT_EQ(slider.SubEndFrame(), 1);
    EXPECT_EQ(cam.MarkIn, -3);
    EXPECT_EQ(cam.MarkOut, 1);
    EXPECT_EQ(probe_->MarkinEdit->text(), "-3");
    EXPECT_EQ(probe_->FileSizeEdit->text().toStdString(), FileSizeText(-3, 1, 320, 64));

    struct Typed {
        bool in;
        const char* text;
        const char* message; // nullptr: taken
        const char* edit;    // the edit afterwards
        int begin, end;      // the slider's marks afterwards
    } typed[] = {
        {true, "5x", "Please enter a whole number only.", "0000000", -3, 1},
        {true, "9", "Frame number out of range.", "0000000", -3, 1},
        {true, "5-3", "'5-3' is not a valid integer value", "5-3", -3, 1},
        {true, "1", nullptr, "0", 0, 1}, // equal to the mark out: one before it
        {false, "-4", nullptr, "1", 0, 1},
        {false, "2", nullptr, "2", 0, 2},
    };
    for (const Typed& t : typed) {
        SCOPED_TRACE(t.text);
        QLineEdit* edit = t.in ? probe_->MarkinEdit : probe_->Markoutedit;
        edit->setText(t.text);
        QMouseEvent click(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(edit, &click);
        if (t.message) env_.ui().Expect(t.message);
        Key(edit, Qt::Key_Return, Qt::NoModifier);
        EXPECT_EQ(edit->text(), t.edit);
        EXPECT_EQ(slider.SubBegFrame(), t.begin);
        EXPECT_EQ(slider.SubEndFrame(), t.end);
        EXPECT_EQ(cam.MarkIn, t.begin);
        EXPECT_EQ(cam.MarkOut, t.end);
    }
    // Alt+C: the marks at the range's ends, the shown frame kept.
    slider.SetCurrentFrame(-1);
    Key(probe_->InputGrid, Qt::Key_C, Qt::AltModifier);
    EXPECT_EQ(slider.SubBegFrame(), -5);
    EXPECT_EQ(slider.SubEndFrame(), 2);
    EXPECT_EQ(cam.MarkIn, -5);
    EXPECT_EQ(cam.MarkOut, 2);
    EXPECT_EQ(slider.CurrentFrame(), -1);
    EXPECT_EQ(cam.CurrentFrame, -1);
    EXPECT_EQ(probe_->FileSizeEdit->text().toStdString(), FileSizeText(-5, 2, 320, 64));
}

// Brightness and contrast are applied once, 300 ms after the last change of either spin edit,
// through the camera's render; with a video file or no camera a message says why not.
TEST_F(MainWin, BrightnessAndContrastApplyOnceAfterTheSpinsSettle) {
    const std::vector<QImage> buffers = BoundRecording();
    TKavikII& cam = *probe_->CameraTable[0];
    ASSERT_EQ(ShownBuffer(buffers), 6);
    const int renders = Count(Log(), "Render Frame Buffer");
    for (int v = 1; v <= 10; ++v) {
        probe_->BrightSpin->setValue(v * 10);
        probe_->ContrastSpin->setValue(-v);
        env_.clock().Advance(100'000);
    }
    EXPECT_EQ(cam.Brightness, 0);
    env_.clock().Advance(250'000);
    EXPECT_EQ(cam.Brightness, 100);
    EXPECT_EQ(cam.Contrast, -10);
    EXPECT_EQ(Count(Log(), "Render Frame Buffer") - renders, 1);
    QImage adjusted = buffers[6];
    AdjustBrightnessContrast(adjusted, -10, 100);
    EXPECT_EQ(probe_->Image1->Picture(), adjusted);
    env_.clock().Advance(1'000'000);
    EXPECT_EQ(Count(Log(), "Render Frame Buffer") - renders, 1);

    struct Case {
        bool file;
        int camera, brightness;
        const char* message;
    } cases[] = {{true, 1, -50, "Option not avaiable with AVI review."},
                 {false, 3, -60, "Selected camera is not connected."}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        probe_->FileInputMode = c.file;
        probe_->CurrentCamera = c.camera;
        env_.ui().Expect(c.message);
        probe_->BrightSpin->setValue(c.brightness);
        env_.clock().Advance(2'000'000); // once, not every 300 ms
        EXPECT_EQ(cam.Brightness, 100);
        EXPECT_FALSE(probe_->Timer1->Enabled());
    }
}

// Post-record white balance and gamma go to the selected slot's connected camera and re-show
// its frame; a slot without a connected camera changes nothing and says nothing.
TEST_F(MainWin, PostRecordBalanceAndGammaReachTheSelectedCamera) {
    BoundRecording();
    TKavikII& cam = *probe_->CameraTable[0];
    const QImage daylight = probe_->Image1->Picture();
    ASSERT_EQ(cam.WBMode, 2);

    probe_->CurrentCamera = 2;
    probe_->PostRecWB->setCurrentIndex(0);
    form_->PostRecWBChange();
    EXPECT_EQ(cam.WBMode, 2);
    probe_->CurrentCamera = 1;

    form_->PostRecWBChange(); // OFF
    EXPECT_EQ(cam.WBMode, 0);
    EXPECT_NE(probe_->Image1->Picture(), daylight);
    probe_->PostRecWB->setCurrentIndex(2);
    form_->PostRecWBChange();
    EXPECT_EQ(probe_->Image1->Picture(), daylight);

    probe_->PostGammaCombo->setCurrentIndex(2);
    form_->PostGammaComboChange();
    EXPECT_DOUBLE_EQ(cam.Gamma, 2.2);
    EXPECT_NE(probe_->Image1->Picture(), daylight);
    EXPECT_TRUE(env_.ui().Texts().empty());
}

// Alt+Enter shows the current picture full screen and the live thread draws there; Esc hides
// it and the thread draws into the main image again.
TEST_F(MainWin, FullScreenShowsTheLivePictureUntilEsc) {
    StartWithOneCamera();
    ASSERT_EQ(Status(0), "Ready");
    Grid().Select(0);
    form_->VAButClick();
    ASSERT_NE(probe_->GrabThread, nullptr);
    TFrameGrabThread* thread = probe_->GrabThread;
    Key(probe_->InputGrid, Qt::Key_Return, Qt::AltModifier);
    TFullScreenForm& full = *probe_->FullScreenForm;
    EXPECT_TRUE(full.isVisible());
    EXPECT_TRUE(thread->FullScreen());
    const int passes = thread->Passes();
    ASSERT_TRUE(PumpUntil([&] { return thread->Passes() >= passes + 2; }));
    EXPECT_EQ(full.Fullscreen->Picture().width(), probe_->CameraTable[0]->ImageWidth);

    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&full, &esc);
    EXPECT_FALSE(full.isVisible());
    EXPECT_FALSE(thread->FullScreen());
    form_->StopButClick();
}

// The walk over the camera rows: file rows are never visited; a row whose camera is missing or
// not connected is passed over, ends the walk, or is visited, as the rule says.
TEST(CameraRows, EachRuleVisitsItsRows) {
    App();
    TInputGrid grid;
    grid.AddRow("A", "KavikII", "Ready", "Master", "Color", "1");
    grid.AddRow("clip", "AVI", "", "", "", "");
    grid.AddRow("B", "KavikII", "Offline", "Master", "Color", "2"); // not connected
    grid.AddRow("C", "KavikII", "Offline", "Master", "Color", "3"); // no camera object
    grid.AddRow("D", "KavikII", "Ready", "Slave", "Color", "4");
    grid.AddRow("E", "KavikII", "Offline", "Master", "Color", "9"); // no such position
    std::array<std::unique_ptr<TKavikII>, 4> table;
    for (const int n : {1, 2, 4}) {
        table[n - 1] = std::make_unique<TKavikII>();
        table[n - 1]->Connected = n != 2;
    }
    const auto cameraAt = [&table](int n) { return table[n - 1].get(); };
    struct Case {
        TRowRule rule;
        std::vector<int> rows;
        bool complete;
    } cases[] = {
        {TRowRule::SkipUnconnected, {0, 4}, true},
        {TRowRule::StopAtUnconnected, {0}, false},
        {TRowRule::EveryRow, {0, 2, 3, 4, 5}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.rule));
        std::vector<int> rows;
        const bool complete = ForEachCameraRow(grid, cameraAt, c.rule, [&](const TCameraRow& r) {
            rows.push_back(r.Row);
            EXPECT_EQ(r.Position, grid.Position(r.Row));
            EXPECT_EQ(r.Camera, r.Position >= 1 && r.Position <= 4 ? table[r.Position - 1].get()
                                                                   : nullptr);
        });
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(complete, c.complete);
    }
}

// A 300 x 200 view without scroll bars showing a 1280 x 1024 picture.
class ImageView : public ::testing::Test {
protected:
    ImageView() {
        view.resize(300, 200);
        view.show();
        QApplication::processEvents();
        view.SetScrollBars(false);
        view.SetPictureSize(1280, 1024);
    }
    TApplication& app = App(); // before the view
    TImageView view;
};

TEST_F(ImageView, FitToWindowAndWheelZoomAboutThePointer) {
    struct Case {
        int vw, vh, pw, ph;
        double zoom;
    } cases[] = {{640, 480, 1280, 1024, 0.46875}, {640, 480, 320, 240, 2.0},
                 {1000, 512, 1280, 1024, 0.5}, {100, 100, 100000, 10, 0.1},
                 {2000, 2000, 10, 10, 20.0}, {640, 480, 0, 0, 1.0}};
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(TImageView::FitWindowFactor(QSize(c.vw, c.vh), QSize(c.pw, c.ph)), c.zoom)
            << c.vw << "x" << c.vh << " " << c.pw << "x" << c.ph;

    std::vector<int> notches;
    view.OnWheel = [&](int n, QPoint at) {
        notches.push_back(n);
        const QPointF under = view.ScreenToImage(at - view.Origin());
        view.ZoomAbout(view.Zoom() + 0.5 * n, at);
        const QPoint back = view.ImageToScreen(under) + view.Origin();
        EXPECT_LE((back - at).manhattanLength(), 1) << "the pointer stays on its pixel";
    };
    const QPoint at(120, 80);
    for (int delta : {120, 60, 60, -240}) {
        QWheelEvent e(at, view.viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view.viewport(), &e);
    }
    EXPECT_EQ(notches, (std::vector<int>{1, 1, -2})) << "half notches add up";
    EXPECT_DOUBLE_EQ(view.Zoom(), 1.0);
}

TEST_F(ImageView, ScreenPositionsFollowZoomAndOffsets) {
    view.SetZoom(0.5);
    view.SetOffsets(100, 50);
    EXPECT_EQ(view.OffsetX(), 100);
    EXPECT_EQ(view.ImageToScreen(QPointF(400, 300)), QPoint(100, 100));
    view.SetOffsets(-5, 100000); // never negative, never past the picture
    EXPECT_EQ(view.OffsetX(), 0);
    EXPECT_EQ(view.OffsetY(), 512 - view.viewport()->height());
    // A picture smaller than the view is centred.
    view.SetZoom(0.1);
    EXPECT_EQ(view.OffsetY(), 0);
    EXPECT_EQ(view.Origin(),
              QPoint((view.viewport()->width() - 128) / 2, (view.viewport()->height() - 102) / 2));
    view.SetCentre(false);
    EXPECT_EQ(view.Origin(), QPoint(0, 0));
}

} // namespace
