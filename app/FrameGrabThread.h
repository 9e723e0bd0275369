// The live picture: the frame-grab thread that snaps frames on the board and draws them into the
// main image (or the full-screen view), and the record cycle's ways of starting and stopping it.
#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "fgrabwrapper.h"

class QLabel;
class TImageView;

// A picture the grab thread draws into. The thread holds a reference for as long as it runs,
// so the target outlives any widget that shows it.
class TLiveTarget {
public:
    virtual ~TLiveTarget() = default;
    // Grab thread: the bitmap to draw into; the thread holds its CanvasLock while drawing.
    virtual TBitmap24& Canvas() = 0;
    // Main thread: show what the thread drew last.
    virtual void Repaint() = 0;
};

// The live picture of a TImageView (Image1, the full-screen view).
class TLiveImage : public TLiveTarget {
public:
    explicit TLiveImage(TImageView* view);
    TBitmap24& Canvas() override { return canvas_; }
    // Copies the canvas into the view; nothing when the view is gone.
    void Repaint() override;
    // Main thread: a black picture of that size in the canvas and the view.
    void SetPictureSize(int width, int height);
    TImageView* View() const { return view_; }

private:
    TBitmap24 canvas_;
    QPointer<TImageView> view_;
};

// Thread priorities, in the order of setting CPri.
enum class TThreadPriority { Lowest, Lower, Normal, Higher, Highest, TimeCritical };

// The worker thread of the live view. Created running; frees itself once it has ended and its
// OnTerminate has run on the main thread. The main window keeps a reference only until it
// calls Terminate.
class TFrameGrabThread : public QObject {
    Q_OBJECT
public:
    // captureMode 2 (Armed): draw the buffer the board filled last, no snap.
    TFrameGrabThread(std::shared_ptr<TLiveTarget> image, int snapBuffer, bool crossHair,
                     int cameraNumber, int captureMode, QLabel* statusText, int height, int width,
                     bool fullScreen, std::shared_ptr<TLiveTarget> fullImage);

    // Main thread, while the thread runs; a pass already under way keeps the old values.
    // SetSize also takes CropRender again.
    void SetSize(int width, int height);
    void SetCameraNumber(int cameraNumber);
    void SetFullScreen(bool visible);
    void SetFullImage(std::shared_ptr<TLiveTarget> fullImage);
    void SetCrossHair(bool on);
    void SetCrossColour(const QColor& colour);
    // Setting CPri: 0 lowest, 1 lower, 2 normal, 3 higher, 4 highest, 5 time-critical; other
    // values normal.
    static TThreadPriority PriorityFor(int cpri);
    // Taken up by the thread at its next pass, as its scheduling (nice) value: 10, 5, 0, -5,
    // -10, -20. Raising it needs the privilege to do so; without it the thread stays normal.
    void SetPriority(TThreadPriority priority);
    TThreadPriority Priority() const { return priority_.load(); }
    static int NiceValue(TThreadPriority priority);
    // The thread's kernel id once it runs (0 before).
    long ThreadId() const { return tid_.load(); }

    // Runs on the main thread after the thread has ended, just before it is freed.
    std::function<void()> OnTerminate;

    // The thread ends after its current pass; nothing it draws after this reaches the screen.
    void Terminate();
    bool Terminated() const { return terminated_.load(); }

    bool SnapFirst() const { return snapFirst_; }
    int SnapBuffer() const { return snapBuffer_; }
    int CameraNumber() const;
    int Width() const;
    int Height() const;
    bool FullScreen() const;
    QColor CrossColour() const;
    // Completed passes.
    int Passes() const { return passes_.load(); }

    // Grab threads created and not yet freed.
    static int Alive();
    // Waits (at most timeoutMs of real time, sleeping 1 ms through the runtime between looks)
    // until no thread that was asked to terminate is still in its last pass; true when none
    // is. Under a virtual clock the sleeps are what lets that pass finish.
    static bool WaitForTerminated(int timeoutMs);
    // Requests termination of every grab thread, then WaitForTerminated. For shut-down.
    static bool TerminateAllAndWait(int timeoutMs);

signals:
    void PassDone();
    void Ended();

private slots:
    // Main thread. Connected by name: the queued call then reads nothing of the event that
    // the worker allocated, which keeps the thread checker's view of the hand-over clean.
    void Deliver();
    void Finished();

private:
    ~TFrameGrabThread() override;
    void Execute();
    void GrabOnce();

    struct Params {
        std::shared_ptr<TLiveTarget> image, fullImage;
        int width = 0, height = 0;
        int cameraNumber = 1;
        bool fullScreen = false;
        bool crossHair = false;
        QRgb crossColour = 0xFF000000; // black
        bool cropRender = false;
    };
    Params Snapshot() const;

    const bool snapFirst_;
    const int snapBuffer_;
    QPointer<QLabel> statusText_; // main thread only
    const bool hasStatus_;

    mutable std::mutex paramsMutex_;
    Params params_;

    std::atomic<bool> terminated_{false};
    std::atomic<int> passes_{0};
    std::atomic<TThreadPriority> priority_{TThreadPriority::Normal};
    TThreadPriority applied_ = TThreadPriority::Normal; // worker only
    std::atomic<long> tid_{0};
    std::thread thread_;

    // What the last passes left for the main thread to show.
    std::mutex mailMutex_;
    bool deliveryPosted_ = false;
    bool imageDrawn_ = false, fullDrawn_ = false, statusChanged_ = false;
    std::shared_ptr<TLiveTarget> drawnImage_, drawnFull_;
    std::string status_;
};

// What the main window lends the live picture.
struct TLiveViewSeam {
    std::shared_ptr<TLiveTarget> Image;     // Image1's live picture
    std::shared_ptr<TLiveTarget> FullImage; // the full-screen view's, or null
    bool FullScreenVisible = false;
    QLabel* Status = nullptr; // BuffStatus
    bool CrossHair = false;
    QColor CrossColour{Qt::black};     // the CRColour swatch
    std::function<void()> OnTerminate; // TMasterForm::capterm
};

// View entry: "Create Cap Thread", colour balance, a live thread for cam snapping into
// snapBuffer, cross-hair colour from the seam, priority from CPri.
TFrameGrabThread* StartViewThread(const TLiveViewSeam& seam, TKavikII& cam, int snapBuffer);
// End of arming: colour balance, a snap into cam's current buffer, then the armed thread; with
// setting ArmView it draws nothing and only counts buffers. Cross-hair colour stays black.
TFrameGrabThread* StartArmedThread(const TLiveViewSeam& seam, TKavikII& cam, int snapBuffer);
// View restart after a frame-rate or shutter change: no status text, black cross-hair.
TFrameGrabThread* RestartViewThread(const TLiveViewSeam& seam, TKavikII& cam, int snapBuffer);

// Camera side of Stop for one connected camera: capture stopped, sync output as its Setup says,
// timers sent again. True when it runs at 60 frames/s and 1/60 s (the caller then raises and
// disables VGASpeed).
bool StopCameraLive(TKavikII& cam, bool slave);
