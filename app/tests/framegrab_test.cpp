// The live view on the simulated machine in virtual time: the grab thread snaps and draws,
// follows camera and size changes, hands drawing to the full-screen view, counts buffers
// without drawing while armed, and ends after the pass it is in.
#include "FrameGrabThread.h"

#include <QApplication>
#include <QLabel>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <scripted_ui.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <thread>

#include "ImageView.h"
#include "globals.h"
#include "hardware/kavik_head.h"
#include "hardware/machine.h"
#include "runtime/runtime.h"
#include "testsupport/folder.h"
#include "testsupport/frames.h"
#include "testsupport/machine.h"
#include "testsupport/qt_app.h"

namespace {

using testsupport::PumpUntil;

constexpr int W = 320, H = 240;

// Two boards with one head each, so that cameras 1 and 2 are units 1 and 2; the board crops
// the sensor to W x H to keep each pass cheap.
class LiveView : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::Application();
        const std::string format = testsupport::WriteSensorFormat(folder_.Path());
        Settings = TKavikregistry{};
        auto description = hardware::MachineDescription::Default();
        description.boards.push_back(hardware::BoardConfig{});
        ASSERT_NO_FATAL_FAILURE(pc_.BootWithDriver(description));
        ASSERT_EQ(vdr_Vidoropen(" -IM 4096  -DM 3", "", format.c_str()), VDR_OK)
            << vdr_lastErrorText();
        BoardOpen = true;
        ASSERT_EQ(vdr_setVideoSize(W, W, 0, H, H, 0, 1), VDR_OK) << vdr_lastErrorText();
        ASSERT_GE(vdr_imageZdim(), 4);
        for (int n : {1, 2}) {
            cams_[n - 1] = std::make_unique<TKavikII>();
            cams_[n - 1]->CameraNumber = n;
            cams_[n - 1]->ImageWidth = W;
            cams_[n - 1]->ImageHeight = H;
        }
        view_ = std::make_unique<TImageView>();
        image_ = std::make_shared<TLiveImage>(view_.get());
        image_->SetPictureSize(W, H);
        status_ = std::make_unique<QLabel>();
        seam_.Image = image_;
        seam_.Status = status_.get();
        seam_.OnTerminate = [this] {
            ++terminations_;
            terminatedOn_ = std::this_thread::get_id();
        };
    }
    void TearDown() override {
        // Board calls wait for a snap under way, and a snap waits for virtual time: every
        // thread must be gone before the board is closed.
        if (thread_) thread_->Terminate();
        EXPECT_TRUE(PumpUntil([] { return TFrameGrabThread::Alive() == 0; }));
        vdr_goUnLive(3);
        vdr_Vidorclose();
        BoardOpen = false;
        pc_.Shutdown();
    }
    // Waits for `count` more completed passes of the running thread.
    bool Passes(int count) {
        const int target = thread_->Passes() + count;
        return PumpUntil([&] { return thread_->Passes() >= target; });
    }
    static int CountColour(const QImage& img, int row, QRgb colour) {
        int n = 0;
        for (int x = 0; x < img.width(); ++x)
            n += (img.pixel(x, row) & 0xFFFFFF) == (colour & 0xFFFFFF);
        return n;
    }
    static bool AllColour(const QImage& img, const QRect& r, QRgb colour) {
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if ((img.pixel(x, y) & 0xFFFFFF) != (colour & 0xFFFFFF)) return false;
        return true;
    }
    static QImage CanvasCopy(TLiveTarget& t) {
        std::lock_guard lock(t.Canvas().CanvasLock);
        return t.Canvas().Image.copy();
    }
    static void Fill(TLiveTarget& t, QRgb colour) {
        std::lock_guard lock(t.Canvas().CanvasLock);
        t.Canvas().Image.fill(colour);
    }

    rt::testing::VirtualRuntime env_;
    testsupport::TestFolder folder_{"kavik-live"};
    testsupport::SimulatedPc pc_;
    std::unique_ptr<TKavikII> cams_[2];
    std::unique_ptr<TImageView> view_;
    std::shared_ptr<TLiveImage> image_;
    std::unique_ptr<QLabel> status_;
    TLiveViewSeam seam_;
    QPointer<TFrameGrabThread> thread_;
    int terminations_ = 0;
    std::thread::id terminatedOn_;
};

TEST_F(LiveView, ViewSnapsAndDrawsWithCrossHairStatusAndPriority) {
    const QColor cross(10, 200, 30);
    seam_.CrossHair = true;
    seam_.CrossColour = cross;
    Settings.CPri = 3;
    thread_ = StartViewThread(seam_, *cams_[0], 2);
    ASSERT_TRUE(thread_);
    EXPECT_TRUE(thread_->SnapFirst());
    EXPECT_EQ(thread_->Priority(), TThreadPriority::Higher);
    EXPECT_EQ(thread_->CrossColour(), cross);
    ASSERT_TRUE(Passes(3));
    ASSERT_TRUE(
        PumpUntil([&] { return !view_->Picture().isNull() && !status_->text().isEmpty(); }));

    EXPECT_EQ(vdr_capturedBuffer(1), 2) << "snapped into the segment's start buffer";
    EXPECT_TRUE(QRegularExpression("^09:3\\d:\\d\\d Buffer: 2$").match(status_->text()).hasMatch())
        << status_->text().toStdString();

    const QImage shown = view_->Picture();
    ASSERT_EQ(shown.size(), QSize(W, H));
    // Cross-hair: pen width 2 through the middle column and row.
    EXPECT_EQ(CountColour(shown, 40, cross.rgb()), 2);
    EXPECT_TRUE(AllColour(shown, QRect(W / 2 - 1, 0, 2, H), cross.rgb()));
    EXPECT_TRUE(AllColour(shown, QRect(0, H / 2 - 1, W, 2), cross.rgb()));
    // The scene itself, not a blank picture.
    EXPECT_FALSE(AllColour(shown, QRect(0, 30, W / 2 - 2, H / 2 - 40), qRgb(0, 0, 0)));
    EXPECT_EQ(terminations_, 0);
}

TEST_F(LiveView, PriorityFollowsTheSetting) {
    const TThreadPriority expected[] = {TThreadPriority::Lowest,  TThreadPriority::Lower,
                                        TThreadPriority::Normal,  TThreadPriority::Higher,
                                        TThreadPriority::Highest, TThreadPriority::TimeCritical};
    for (int cpri = -1; cpri < 7; ++cpri) {
        Settings.CPri = cpri;
        QPointer<TFrameGrabThread> t = StartViewThread(seam_, *cams_[0], 1);
        const TThreadPriority want =
            cpri >= 0 && cpri < 6 ? expected[cpri] : TThreadPriority::Normal;
        EXPECT_EQ(t->Priority(), want) << cpri;
        thread_ = t;
        ASSERT_TRUE(Passes(2)); // taken up at the start of a pass
        // Lowering needs no privilege, so the thread's scheduling value shows it.
        if (want == TThreadPriority::Lowest || want == TThreadPriority::Lower) {
            errno = 0;
            EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(t->ThreadId())),
                      TFrameGrabThread::NiceValue(want))
                << cpri;
        }
        t->Terminate();
        ASSERT_TRUE(PumpUntil([] { return TFrameGrabThread::Alive() == 0; }));
        EXPECT_TRUE(t.isNull());
    }
    EXPECT_EQ(terminations_, 8);
}

// Armed: the board captures on its own; the thread draws the last filled buffer, or with
// ArmView nothing at all, and its status text follows the buffers either way.
TEST_F(LiveView, ArmedThreadCountsBuffersAndDrawsOnlyWithoutArmView) {
    for (bool armView : {true, false}) {
        SCOPED_TRACE(armView ? "ArmView" : "with picture");
        Settings.ArmView = armView;
        const int last = vdr_imageZdim();
        ASSERT_EQ(vdr_goLiveSeqTrig(1, 1, last, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1,
                                    100, 0, 0, 0, 0, 0, 0),
                  VDR_OK)
            << vdr_lastErrorText();
        ASSERT_TRUE(PumpUntil([] { return vdr_goneLive(1, 0) != 0; }));
        ASSERT_TRUE(PumpUntil([] { return vdr_capturedBuffer(1) > 0; }));
        const QRgb marker = qRgb(1, 2, 3);
        Fill(*image_, marker);
        view_->SetPicture(CanvasCopy(*image_));
        status_->clear();

        thread_ = StartArmedThread(seam_, *cams_[0], 1);
        EXPECT_FALSE(thread_->SnapFirst());
        std::set<QString> seen;
        EXPECT_TRUE(PumpUntil([&] {
            if (!status_->text().isEmpty()) seen.insert(status_->text().section(' ', 1));
            return seen.size() >= 3;
        })) << "the status text follows the captured buffers";
        EXPECT_NE(vdr_goneLive(1, 0), 0) << "the capture runs on";
        const QImage shown = view_->Picture();
        if (armView) {
            EXPECT_TRUE(AllColour(CanvasCopy(*image_), QRect(0, 0, W, H), marker));
            EXPECT_TRUE(AllColour(shown, QRect(0, 0, W, H), marker));
        } else {
            EXPECT_FALSE(AllColour(shown, QRect(0, 0, W, H), marker));
        }
        thread_->Terminate();
        ASSERT_TRUE(PumpUntil([] { return TFrameGrabThread::Alive() == 0; }));
        ASSERT_EQ(vdr_goUnLive(1), VDR_OK);
        ASSERT_TRUE(PumpUntil([] { return vdr_goneLive(1, 0) == 0; }));
    }
}

TEST_F(LiveView, SwitchingCameraWhileLiveUsesTheNewSizeAndUnit) {
    thread_ = StartViewThread(seam_, *cams_[0], 3);
    ASSERT_TRUE(Passes(2));
    EXPECT_EQ(vdr_capturedBuffer(1), 3);
    EXPECT_EQ(vdr_capturedBuffer(2), 0) << "camera 2 not used yet";

    // Selecting the row of camera 2, whose picture is a quarter of the size.
    thread_->SetSize(W / 2, H / 2);
    thread_->SetCameraNumber(2);
    ASSERT_TRUE(Passes(1)); // a pass that may have started before the change
    Fill(*image_, qRgb(0, 0, 0));
    ASSERT_TRUE(Passes(2));
    EXPECT_EQ(vdr_capturedBuffer(2), 3) << "camera 2's unit snaps now";
    const QImage canvas = CanvasCopy(*image_);
    EXPECT_FALSE(AllColour(canvas, QRect(0, 30, W / 2, H / 2 - 30), qRgb(0, 0, 0)));
    EXPECT_TRUE(AllColour(canvas, QRect(W / 2, 0, W / 2, H), qRgb(0, 0, 0)));
    EXPECT_TRUE(AllColour(canvas, QRect(0, H / 2, W, H / 2), qRgb(0, 0, 0)));
    EXPECT_EQ(thread_->CameraNumber(), 2);
    EXPECT_EQ(thread_->Width(), W / 2);
}

TEST_F(LiveView, FullScreenViewTakesOverDrawing) {
    TImageView fullView;
    auto full = std::make_shared<TLiveImage>(&fullView);
    full->SetPictureSize(W, H);
    seam_.FullImage = full;
    seam_.CrossHair = true;
    seam_.CrossColour = QColor(Qt::red);
    thread_ = StartViewThread(seam_, *cams_[0], 1);
    ASSERT_TRUE(Passes(2));
    EXPECT_TRUE(AllColour(CanvasCopy(*full), QRect(0, 0, W, H), qRgb(0, 0, 0)))
        << "nothing drawn full-screen while it is hidden";

    thread_->SetFullScreen(true);
    ASSERT_TRUE(Passes(1));
    const QRgb marker = qRgb(1, 2, 3);
    Fill(*image_, marker);
    ASSERT_TRUE(Passes(2));
    ASSERT_TRUE(PumpUntil([&] { return CountColour(fullView.Picture(), 40, qRgb(255, 255, 0)); }));

    EXPECT_TRUE(AllColour(CanvasCopy(*image_), QRect(0, 0, W, H), marker))
        << "the main image is left alone";
    const QImage shown = fullView.Picture();
    // Yellow cross-hair of pen width 5.
    EXPECT_EQ(CountColour(shown, 40, qRgb(255, 255, 0)), 5);
    EXPECT_TRUE(AllColour(shown, QRect(W / 2 - 2, 0, 5, H), qRgb(255, 255, 0)));
    EXPECT_TRUE(AllColour(shown, QRect(0, H / 2 - 2, W, 5), qRgb(255, 255, 0)));
    EXPECT_EQ(CountColour(shown, 40, qRgb(255, 0, 0)), 0);

    // Back to the main image when the full-screen view closes.
    thread_->SetFullScreen(false);
    ASSERT_TRUE(Passes(2));
    EXPECT_EQ(CountColour(CanvasCopy(*image_), 40, qRgb(255, 0, 0)), 2);
}

TEST_F(LiveView, TerminateDuringAPassFinishesThePassThenFreesTheThread) {
    thread_ = StartViewThread(seam_, *cams_[0], 1);
    ASSERT_TRUE(Passes(2));
    ASSERT_TRUE(PumpUntil([&] { return !status_->text().isEmpty(); }));
    // With the clock held, the thread is inside its next snap, waiting for a frame.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    QCoreApplication::processEvents();
    const QRgb marker = qRgb(1, 2, 3);
    Fill(*image_, marker);
    view_->SetPicture(CanvasCopy(*image_));
    const QString statusBefore = status_->text();

    thread_->Terminate();
    QPointer<TFrameGrabThread> t = thread_;
    thread_ = nullptr; // the main window forgets it at once
    ASSERT_TRUE(PumpUntil([&] { return t.isNull(); }));

    EXPECT_EQ(terminations_, 1);
    EXPECT_EQ(terminatedOn_, std::this_thread::get_id()) << "termination handler on main thread";
    EXPECT_EQ(TFrameGrabThread::Alive(), 0);
    // The pass under way was completed: it drew into the picture...
    EXPECT_FALSE(AllColour(CanvasCopy(*image_), QRect(0, 30, W, H - 30), marker));
    // ...but nothing of it reached the screen after the request.
    EXPECT_TRUE(AllColour(view_->Picture(), QRect(0, 0, W, H), marker));
    EXPECT_EQ(status_->text(), statusBefore);
}

TEST_F(LiveView, StopEndsTheCaptureAndResendsTheHeadSettings) {
    struct Case {
        int rate, shutter;
        bool slave, vga;
    } cases[] = {{500, 1000, false, false}, {500, 1000, true, false}, {60, 60, true, true}};
    TKavikII& cam = *cams_[0];
    ASSERT_EQ(vdr_serialConfigure(1, 0, 9600.0, 8, 0, 1, 0, 0, 0), VDR_OK);
    for (const auto& c : cases) {
        cam.FrameRate = c.rate;
        cam.Shutter = c.shutter;
        ASSERT_EQ(vdr_goLiveSeqTrig(1, 1, 4, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 10,
                                    0, 0, 0, 0, 0, 0),
                  VDR_OK);
        ASSERT_TRUE(PumpUntil([] { return vdr_goneLive(1, 0) != 0; }));
        EXPECT_EQ(StopCameraLive(cam, c.slave), c.vga);
        rt::Sleep(200); // the board stops, the head takes the serial commands
        EXPECT_EQ(vdr_goneLive(1, 0), 0);
        hardware::KavikHead* head = pc_.Machine().Head(0);
        const auto t = TKavikII::ComputeTimers(c.rate, c.shutter, false);
        EXPECT_EQ(head->Mode(), c.vga || !c.slave ? 0 : 5) << c.rate << " " << c.slave;
        EXPECT_EQ(head->Timer1(), uint32_t(t.Timer1));
        EXPECT_EQ(head->Timer2(), uint32_t(t.Timer2));
    }
}

// Stop terminates the thread and goes straight on to the board while the thread is still
// inside its snap: the board calls do not wait for it, and the thread is freed afterwards.
TEST_F(LiveView, StopRightAfterTerminateFindsTheBoardFree) {
    ASSERT_EQ(vdr_serialConfigure(1, 0, 9600.0, 8, 0, 1, 0, 0, 0), VDR_OK);
    thread_ = StartViewThread(seam_, *cams_[0], 1);
    ASSERT_TRUE(Passes(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // inside the next snap
    thread_->Terminate();
    thread_ = nullptr;
    cams_[0]->FrameRate = 500;
    cams_[0]->Shutter = 1000;
    EXPECT_FALSE(StopCameraLive(*cams_[0], false));
    EXPECT_EQ(terminations_, 0) << "the handler runs from the main thread's messages";
    ASSERT_TRUE(PumpUntil([] { return TFrameGrabThread::Alive() == 0; }));
    EXPECT_EQ(terminations_, 1);
    EXPECT_EQ(vdr_goneLive(1, 0), 0);
}

// AOI presets that cut a 1024- or 768-wide picture from a wider one: the thread draws only those
// columns of the buffer, and nothing at any other width.
TEST_F(LiveView, CroppedRenderingDrawsTheCutColumnsOnly) {
    struct Case {
        int videoWidth, width, left, right; // right < 0: nothing drawn
    } cases[] = {{1040, 1024, 8, 1032}, {780, 768, 1, 769}, {W, W, 0, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        ASSERT_EQ(vdr_setVideoSize(c.videoWidth, c.videoWidth, 0, 64, 64, 0, 1), VDR_OK);
        image_->SetPictureSize(c.width, 64);
        const QRgb marker = qRgb(1, 2, 3);
        Fill(*image_, marker);
        CropRender = true;
        cams_[0]->ImageWidth = c.width;
        cams_[0]->ImageHeight = 64;
        thread_ = StartViewThread(seam_, *cams_[0], 2);
        CropRender = false; // taken at creation: later changes are the main thread's business
        ASSERT_TRUE(Passes(2));
        thread_->Terminate();
        ASSERT_TRUE(PumpUntil([] { return TFrameGrabThread::Alive() == 0; }));
        const QImage canvas = CanvasCopy(*image_);
        if (c.right < 0) {
            EXPECT_TRUE(AllColour(canvas, QRect(0, 0, c.width, 64), marker));
            continue;
        }
        // The same columns of the last snapped buffer, drawn directly.
        QImage expected(c.width, 64, QImage::Format_RGB888);
        VdrDeviceContext dc{c.width, 64, int32_t(expected.bytesPerLine()), expected.bits()};
        ASSERT_EQ(
            vdr_renderStretchDIBits(1, 2, c.left, -1, c.right, -1, 0, &dc, 0, 0, c.width, 64, 0),
            VDR_OK);
        EXPECT_EQ(canvas, expected);
    }
}

// Shut-down: every thread is asked to end and the pass under way is waited for, also when only
// the waiting itself moves the virtual clock.
TEST_F(LiveView, ShutDownEndsEveryThreadBeforeTheBoardCloses) {
    thread_ = StartViewThread(seam_, *cams_[0], 1);
    ASSERT_TRUE(Passes(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // inside the next snap
    EXPECT_TRUE(TFrameGrabThread::TerminateAllAndWait(5000));
    EXPECT_TRUE(thread_->Terminated());
    EXPECT_EQ(TFrameGrabThread::Alive(), 1) << "freed by the main thread's messages only";
    EXPECT_TRUE(PumpUntil([&] { return thread_.isNull(); }));
    EXPECT_EQ(terminations_, 1);
}

} // namespace
