#include "FrameGrabThread.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QPainter>
#include <QPen>

#include <set>

#include "ImageView.h"
#include "globals.h"
#include "runtime/runtime.h"

namespace {

std::mutex& AliveMutex() {
    static std::mutex m;
    return m;
}
std::set<TFrameGrabThread*>& AliveSet() {
    static std::set<TFrameGrabThread*> s;
    return s;
}

void Log(const std::string& line) {
    if (Settings.dbon) WriteLog(line);
}

// Board buffer n into the canvas, stretched to width x height at the origin, then the cross-hair
// over the whole canvas.
void DrawPass(TBitmap24& canvas, int mask, int n, int width, int height, bool cropRender,
              bool crossHair, QColor colour, int penWidth) {
    std::lock_guard lock(canvas.CanvasLock);
    int left = -1, right = -1;
    bool draw = true;
    if (cropRender) {
        if (width == 1024) {
            left = 8;
            right = 1032;
        } else if (width == 768) {
            left = 1;
            right = 769;
        } else {
            draw = false;
        }
    }
    if (draw) {
        VdrDeviceContext dc = canvas.DC();
        vdr_renderStretchDIBits(mask, n, left, -1, right, -1, 0, &dc, 0, 0, width, height, 0);
    }
    if (crossHair) {
        QPainter p(&canvas.Image);
        p.setPen(QPen(colour, penWidth));
        const int w = canvas.Width(), h = canvas.Height();
        p.drawLine(w / 2, 0, w / 2, h);
        p.drawLine(0, h / 2, w, h / 2);
    }
}

} // namespace

// ---- TLiveImage ---------------------------------------------------------------------------

TLiveImage::TLiveImage(TImageView* view) : view_(view) {}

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
        AliveSet().insert(this);
    }
    // Repaints and the end are handled on the main thread. The end goes through the
    // application object so that the thread object can be freed there.
    connect(this, &TFrameGrabThread::PassDone, this, &TFrameGrabThread::Deliver,
            Qt::QueuedConnection);
    connect(
        this, &QThread::finished, QCoreApplication::instance(), [this] { Finished(); },
        Qt::QueuedConnection);
    start();
}

TFrameGrabThread::~TFrameGrabThread() {
    std::lock_guard lock(AliveMutex());
    AliveSet().erase(this);
}

int TFrameGrabThread::Alive() {
    std::lock_guard lock(AliveMutex());
    return static_cast<int>(AliveSet().size());
}

bool TFrameGrabThread::TerminateAllAndWait(int timeoutMs) {
    std::set<TFrameGrabThread*> all;
    {
        std::lock_guard lock(AliveMutex());
        all = AliveSet();
    }
    QDeadlineTimer deadline(timeoutMs);
    bool done = true;
    for (TFrameGrabThread* t : all) {
        t->Terminate();
        done = t->wait(deadline) && done;
    }
    return done;
}

TFrameGrabThread::Params TFrameGrabThread::Snapshot() const {
    std::lock_guard lock(paramsMutex_);
    return params_;
}

void TFrameGrabThread::SetSize(int width, int height) {
    std::lock_guard lock(paramsMutex_);
    params_.width = width;
    params_.height = height;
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

QThread::Priority TFrameGrabThread::PriorityFor(int cpri) {
    static const Priority byIndex[] = {LowestPriority, LowPriority,     NormalPriority,
                                       HighPriority,   HighestPriority, TimeCriticalPriority};
    if (cpri < 0 || cpri > 5) return NormalPriority;
    return byIndex[cpri];
}

void TFrameGrabThread::SetPriorityFromSetting(int cpri) {
    setPriority(PriorityFor(cpri));
}

void TFrameGrabThread::Terminate() {
    terminated_.store(true);
}

void TFrameGrabThread::run() {
    Execute();
    // Last thing the thread does: whatever it wrote is visible to the main thread once it has
    // seen this flag.
    std::lock_guard lock(mailMutex_);
    ended_ = true;
}

void TFrameGrabThread::Execute() {
    while (!terminated_.load())
        GrabOnce();
}

void TFrameGrabThread::GrabOnce() {
    const Params p = Snapshot();
    const int mask = 1 << (std::clamp(p.cameraNumber, 1, 4) - 1);
    bool failed = false;
    if (snapFirst_) failed = vdr_goSnap(mask, snapBuffer_) < 0;
    const int n = vdr_capturedBuffer(mask);
    failed = failed || n < 0;

    bool imageDrawn = false, fullDrawn = false;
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
    if (hasStatus_) status = rt::LongTime(rt::Now()) + " Buffer: " + std::to_string(n);

    bool post = false;
    {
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
    if (post) emit PassDone();

    // Without a snap the board sets no pace; a pass that drew nothing, or a board that refuses
    // the unit, would otherwise spin a core.
    if (failed)
        rt::Sleep(10);
    else if (!snapFirst_ && !imageDrawn && !fullDrawn)
        rt::Sleep(1);
}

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

void TFrameGrabThread::Finished() {
    wait();
    {
        // Pairs with the end of run(): everything the thread wrote is seen from here on.
        std::lock_guard lock(mailMutex_);
        Q_ASSERT(ended_);
    }
    if (OnTerminate) OnTerminate();
    delete this;
}

// ---- The record cycle's creations ---------------------------------------------------------

namespace {

TFrameGrabThread* Create(const TLiveViewSeam& seam, TKavikII& cam, int snapBuffer, int captureMode,
                         bool withPicture, QLabel* status) {
    auto* t =
        new TFrameGrabThread(withPicture ? seam.Image : nullptr, snapBuffer, seam.CrossHair,
                             cam.CameraNumber, captureMode, status, cam.ImageHeight, cam.ImageWidth,
                             seam.FullScreenVisible, withPicture ? seam.FullImage : nullptr);
    t->SetPriorityFromSetting(Settings.CPri);
    t->OnTerminate = seam.OnTerminate;
    return t;
}

} // namespace

TFrameGrabThread* StartViewThread(const TLiveViewSeam& seam, TKavikII& cam, int snapBuffer) {
    Log("Create Cap Thread");
    cam.ApplyColourBalance();
    TFrameGrabThread* t = Create(seam, cam, snapBuffer, 1, true, seam.Status);
    t->SetCrossColour(seam.CrossColour);
    return t;
}

TFrameGrabThread* StartArmedThread(const TLiveViewSeam& seam, TKavikII& cam, int snapBuffer) {
    cam.ApplyColourBalance();
    cam.Snap(cam.CurrentBuffer);
    TFrameGrabThread* t = Create(seam, cam, snapBuffer, 2, !Settings.ArmView, seam.Status);
    Log("Create Screen Updater - with picture");
    return t;
}

TFrameGrabThread* RestartViewThread(const TLiveViewSeam& seam, TKavikII& cam, int snapBuffer) {
    cam.ApplyColourBalance();
    return Create(seam, cam, snapBuffer, 1, true, nullptr);
}

bool StopCameraLive(TKavikII& cam, bool slave) {
    vdr_goUnLive(cam.UnitMask());
    cam.SetOutputMode(slave ? 5 : 0);
    const bool vga = cam.FrameRate == 60 && cam.Shutter == 60;
    if (vga) cam.SetOutputMode(0);
    cam.ApplyTimers();
    return vga;
}
