/*
 * Each TFrameGrabThread runs a std::thread that repeats GrabOnce until Terminate is called. A pass
 * copies the parameters under paramsMutex_, may snap, takes the captured buffer, and renders into
 * the live or full-screen canvas under that canvas's lock. It then leaves its results in a mailbox
 * guarded by mailMutex_. Deliver runs on the main thread through a queued signal to repaint the
 * targets and set the status label. When the body returns, Finished joins the thread, calls
 * OnTerminate and schedules deletion. A shared alive set and ended set, under one mutex, let
 * TerminateAllAndWait stop every thread and wait until each stopped thread has returned.
 */
#include "FrameGrabThread.h"

#include "ToolsState.h"

#include <QCoreApplication>
#include <QLabel>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <set>

#include "ImageView.h"
#include "globals.h"
#include "runtime/runtime.h"

namespace {

std::mutex& AliveMutex() {
    static std::mutex m;
    return m;
}
// Holds every thread from construction until destruction.
std::set<TFrameGrabThread*>& AliveSet() {
    static std::set<TFrameGrabThread*> s;
    return s;
}
// Threads whose body has returned, not yet freed by the main thread.
std::set<TFrameGrabThread*>& EndedSet() {
    static std::set<TFrameGrabThread*> s;
    return s;
}
// Writes only while Settings.dbon is set.
void Log(const std::string& line) {
    if (Settings.dbon) WriteLog(line);
}

// Board buffer n into the canvas, stretched to width x height at the origin, then the cross-hair
// over the whole canvas.
void DrawPass(TBitmap24& canvas, int mask, int n, int width, int height, bool cropRender,
              bool crossHair, QColor colour, int penWidth) {
    // The lock is held across the render and the cross-hair, and Repaint copies under the same
    // lock, so a copied frame is never half drawn.
    std::lock_guard lock(canvas.CanvasLock);
    RenderBuffer(mask, n, cropRender, width, height, canvas);
    if (crossHair) DrawCrossHairBars(canvas.Image, colour.rgb(), penWidth);
}

} // namespace

// ---- TLiveImage ---------------------------------------------------------------------------

TLiveImage::TLiveImage(TImageView* view) : view_(view) {}

// The canvas is copied under the lock and handed over after it is released, so the grab thread
// waits only for the copy.
void TLiveImage::Repaint() {
    if (!view_) return;
    QImage copy;
    {
        std::lock_guard lock(canvas_.CanvasLock);
        copy = canvas_.Image.copy();
    }
    view_->SetPicture(copy);
}

void TLiveImage::SetPictureSize(int width, int height) {
    canvas_.SetSize(width, height);
    if (view_) view_->SetPictureSize(width, height);
}

// ---- TFrameGrabThread ---------------------------------------------------------------------

TFrameGrabThread::TFrameGrabThread(std::shared_ptr<TLiveTarget> image, int snapBuffer,
                                   bool crossHair, int cameraNumber, int captureMode,
                                   QLabel* statusText, int height, int width, bool fullScreen,
                                   std::shared_ptr<TLiveTarget> fullImage)
    : snapFirst_(captureMode != 2), snapBuffer_(snapBuffer), statusText_(statusText),
      hasStatus_(statusText != nullptr) {
    params_.image = std::move(image);
    params_.fullImage = std::move(fullImage);
    params_.width = width;
    params_.height = height;
    params_.cameraNumber = cameraNumber;
    params_.fullScreen = fullScreen;
    params_.crossHair = crossHair;
    // The thread never reads the global: the main thread may change it at any time.
    params_.cropRender = CropRender;
    {
        std::lock_guard lock(AliveMutex());
        // The thread is registered before it starts, so TerminateAllAndWait can reach it from its
        // first pass.
        AliveSet().insert(this);
    }
    // Repaints and the end are handled on the main thread.
    connect(this, SIGNAL(PassDone()), this, SLOT(Deliver()), Qt::QueuedConnection);
    connect(this, SIGNAL(Ended()), this, SLOT(Finished()), Qt::QueuedConnection);
    // The thread starts last, after the parameters and connections are in place. The body records
    // itself as ended before emitting, so WaitForTerminated counts it as finished even before
    // Finished runs on the main thread.
    thread_ = std::thread([this] {
        Execute();
        {
            std::lock_guard lock(AliveMutex());
            EndedSet().insert(this);
        }
        emit Ended();
    });
}

TFrameGrabThread::~TFrameGrabThread() {
    // On the normal path Finished has already joined, so this join happens only when the object is
    // destroyed another way.
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(AliveMutex());
    AliveSet().erase(this);
    EndedSet().erase(this);
}

int TFrameGrabThread::Alive() {
    std::lock_guard lock(AliveMutex());
    return static_cast<int>(AliveSet().size());
}

bool TFrameGrabThread::TerminateAllAndWait(int timeoutMs) {
    {
        std::lock_guard lock(AliveMutex());
        // Termination is requested under the same mutex the destructor takes, so no thread can
        // leave the set during the loop.
        for (TFrameGrabThread* t : AliveSet())
            t->Terminate();
    }
    return WaitForTerminated(timeoutMs);
}

// A thread counts as running when it has been told to terminate but its body has not returned yet.
// Threads never told to stop are ignored. With a timeout of 0 the sets are checked once.
bool TFrameGrabThread::WaitForTerminated(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        {
            std::lock_guard lock(AliveMutex());
            bool running = false;
            for (TFrameGrabThread* t : AliveSet())
                running = running || (t->Terminated() && !EndedSet().count(t));
            if (!running) return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // The pass under way waits for the board's next frame; under a virtual clock only
        // this sleep lets that time pass.
        rt::Sleep(1);
    }
}

// Each pass works on one consistent copy of all the parameters.
TFrameGrabThread::Params TFrameGrabThread::Snapshot() const {
    std::lock_guard lock(paramsMutex_);
    return params_;
}

void TFrameGrabThread::SetSize(int width, int height) {
    std::lock_guard lock(paramsMutex_);
    params_.width = width;
    params_.height = height;
    // The CropRender global is read again here on the calling thread, so the worker keeps its own
    // copy of it.
    params_.cropRender = CropRender;
}

void TFrameGrabThread::SetCameraNumber(int cameraNumber) {
    std::lock_guard lock(paramsMutex_);
    params_.cameraNumber = cameraNumber;
}

void TFrameGrabThread::SetFullScreen(bool visible) {
    std::lock_guard lock(paramsMutex_);
    params_.fullScreen = visible;
}

void TFrameGrabThread::SetFullImage(std::shared_ptr<TLiveTarget> fullImage) {
    std::lock_guard lock(paramsMutex_);
    params_.fullImage = std::move(fullImage);
}

void TFrameGrabThread::SetCrossHair(bool on) {
    std::lock_guard lock(paramsMutex_);
    params_.crossHair = on;
}

void TFrameGrabThread::SetCrossColour(const QColor& colour) {
    std::lock_guard lock(paramsMutex_);
    params_.crossColour = colour.rgb();
}

int TFrameGrabThread::CameraNumber() const {
    return Snapshot().cameraNumber;
}
int TFrameGrabThread::Width() const {
    return Snapshot().width;
}
int TFrameGrabThread::Height() const {
    return Snapshot().height;
}
bool TFrameGrabThread::FullScreen() const {
    return Snapshot().fullScreen;
}
QColor TFrameGrabThread::CrossColour() const {
    return QColor::fromRgb(Snapshot().crossColour);
}

// Values 0 to 5 are cast straight to the enum, so the enum order must match the nice table;
// anything else gives Normal.
TThreadPriority TFrameGrabThread::PriorityFor(int cpri) {
    if (cpri < 0 || cpri > 5) return TThreadPriority::Normal;
    return static_cast<TThreadPriority>(cpri);
}

int TFrameGrabThread::NiceValue(TThreadPriority priority) {
    // Index 0 maps to nice 10 and index 5 to -20; a lower nice value gets more CPU.
    static const int nice[] = {10, 5, 0, -5, -10, -20};
    return nice[static_cast<int>(priority)];
}

void TFrameGrabThread::SetPriority(TThreadPriority priority) {
    // The worker applies the new priority at the start of its next pass.
    priority_.store(priority);
}

void TFrameGrabThread::Terminate() {
    terminated_.store(true);
}

void TFrameGrabThread::Execute() {
    const long tid = static_cast<long>(::syscall(SYS_gettid));
    tid_.store(tid);
    // The flag is checked between passes, so a pass already under way always completes.
    while (!terminated_.load()) {
        const TThreadPriority wanted = priority_.load();
        if (wanted != applied_) {
            // Per-thread on Linux; a refused raise leaves the thread where it was.
            ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), NiceValue(wanted));
            applied_ = wanted;
        }
        GrabOnce();
    }
}

void TFrameGrabThread::GrabOnce() {
    const Params p = Snapshot();
    // The camera number is clamped to 1..4 and turned into a unit bit; for example, camera 3 gives
    // 1 << 2 = 4.
    const int mask = 1 << (std::clamp(p.cameraNumber, 1, 4) - 1);
    bool failed = false;
    // A failed snap is recorded, but the pass still renders and reports.
    if (snapFirst_) failed = vdr_goSnap(mask, snapBuffer_) < 0;
    const int n = vdr_capturedBuffer(mask);
    failed = failed || n < 0;

    bool imageDrawn = false, fullDrawn = false;
    // The live target is drawn only when full screen is off, and the full-screen target only when
    // it is on. They use a 2-pixel cross-hair in the chosen colour and a 5-pixel yellow one
    // respectively.
    if (p.image && !p.fullScreen) {
        DrawPass(p.image->Canvas(), mask, n, p.width, p.height, p.cropRender, p.crossHair,
                 QColor::fromRgb(p.crossColour), 2);
        imageDrawn = true;
    }
    if (p.fullScreen && p.fullImage) {
        DrawPass(p.fullImage->Canvas(), mask, n, p.width, p.height, p.cropRender, p.crossHair,
                 QColor(Qt::yellow), 5);
        fullDrawn = true;
    }
    std::string status;
    // The status text is built before the mailbox lock is taken, so the lock is held only for the
    // hand-over.
    if (hasStatus_) status = rt::LongTime(rt::Now()) + " Buffer: " + std::to_string(n);

    bool post = false;
    {
        // The mailbox keeps shared pointers to the drawn targets, so they stay alive until Deliver
        // repaints them.
        std::lock_guard lock(mailMutex_);
        if (imageDrawn) {
            imageDrawn_ = true;
            drawnImage_ = p.image;
        }
        if (fullDrawn) {
            fullDrawn_ = true;
            drawnFull_ = p.fullImage;
        }
        if (hasStatus_) {
            statusChanged_ = true;
            status_ = std::move(status);
        }
        // One repaint request at a time: passes that finish before it is handled only update
        // what it will show.
        if ((imageDrawn || fullDrawn || hasStatus_) && !deliveryPosted_) {
            deliveryPosted_ = true;
            post = true;
        }
    }
    passes_.fetch_add(1);
    // The signal is emitted after the lock is released.
    if (post) emit PassDone();

    // Without a snap the board sets no pace; a pass that drew nothing, or a board that refuses
    // the unit, would otherwise spin a core.
    if (failed)
        rt::Sleep(10);
    else if (!snapFirst_ && !imageDrawn && !fullDrawn)
        rt::Sleep(1);
}

// The mailbox is emptied and deliveryPosted_ is cleared under the lock, so the next pass posts a
// fresh request. The repaints happen afterwards, outside the lock.
void TFrameGrabThread::Deliver() {
    bool image, full, status;
    std::shared_ptr<TLiveTarget> imageTarget, fullTarget;
    std::string text;
    {
        std::lock_guard lock(mailMutex_);
        image = imageDrawn_;
        full = fullDrawn_;
        status = statusChanged_;
        imageTarget = std::move(drawnImage_);
        fullTarget = std::move(drawnFull_);
        text = std::move(status_);
        imageDrawn_ = fullDrawn_ = statusChanged_ = false;
        drawnImage_.reset();
        drawnFull_.reset();
        status_.clear();
        deliveryPosted_ = false;
    }
    // A terminated thread's last pass must not cover what the main window shows next.
    if (terminated_.load()) return;
    if (image && imageTarget) imageTarget->Repaint();
    if (full && fullTarget) fullTarget->Repaint();
    if (status && statusText_) statusText_->setText(QString::fromStdString(text));
}

// Runs on the main thread after the body has returned, so the join does not block. deleteLater
// defers the deletion until control is back in the event loop, out of this slot.
void TFrameGrabThread::Finished() {
    thread_.join();
    if (OnTerminate) OnTerminate();
    deleteLater();
}

// ---- The record cycle's creations ---------------------------------------------------------

namespace {

// Without the picture, null targets are passed, so the thread only reports status.
TFrameGrabThread* Create(const TLiveViewSeam& seam, TKavikII& cam, int snapBuffer, int captureMode,
                         bool withPicture, QLabel* status) {
    auto* t =
        new TFrameGrabThread(withPicture ? seam.Image : nullptr, snapBuffer, seam.CrossHair,
                             cam.CameraNumber, captureMode, status, cam.ImageHeight, cam.ImageWidth,
                             seam.FullScreenVisible, withPicture ? seam.FullImage : nullptr);
    t->SetPriority(TFrameGrabThread::PriorityFor(Settings.CPri));
    t->OnTerminate = seam.OnTerminate;
    return t;
}

} // namespace

TFrameGrabThread* StartViewThread(const TLiveViewSeam& seam, TKavikII& cam, int snapBuffer) {
    Log("Create Cap Thread");
    cam.ApplyColourBalance();
    // Capture mode 1 makes every pass snap first.
    TFrameGrabThread* t = Create(seam, cam, snapBuffer, 1, true, seam.Status);
    t->SetCrossColour(seam.CrossColour);
    return t;
}

TFrameGrabThread* StartArmedThread(const TLiveViewSeam& seam, TKavikII& cam, int snapBuffer) {
    cam.ApplyColourBalance();
    cam.Snap(cam.CurrentBuffer);
    // Capture mode 2 does not snap; the picture is drawn only while Settings.ArmView is off.
    TFrameGrabThread* t = Create(seam, cam, snapBuffer, 2, !Settings.ArmView, seam.Status);
    Log("Create Screen Updater - with picture");
    return t;
}

TFrameGrabThread* RestartViewThread(const TLiveViewSeam& seam, TKavikII& cam, int snapBuffer) {
    cam.ApplyColourBalance();
    // The restarted thread gets no status label, and SetCrossColour is not called.
    return Create(seam, cam, snapBuffer, 1, true, nullptr);
}

bool StopCameraLive(TKavikII& cam, bool slave) {
    vdr_goUnLive(cam.UnitMask());
    cam.SetOutputMode(slave ? 5 : 0);
    // When FrameRate and Shutter are both 60, output mode 0 is set again even for a slave, and the
    // function reports true.
    const bool vga = cam.FrameRate == 60 && cam.Shutter == 60;
    if (vga) cam.SetOutputMode(0);
    cam.ApplyTimers();
    return vga;
}
