// Saving a recorded range of one camera as numbered stills or as one AVI: the loops behind
// TKavikII's SaveImages and SaveAVI, with the frame rendering, the picture shown, the
// progress bar, the cancel flag and the log reached through hooks.
#pragma once

#include "AVItools.h"

#include <QImage>

#include <functional>
#include <string>
#include <vector>

class TKavikII;

struct TSaveHooks {
    // Fills `bitmap` (the frame size, black) with frame n and its overlays; the picture takes
    // the requested size in the top-left corner.
    std::function<void(int n, QImage& bitmap)> Render;
    // The picture shown in the main window during the save.
    std::function<void(const QImage&)> Show;
    std::function<void(int position, int maximum)> Progress;
    // The camera's CancelSave, read after each frame.
    std::function<bool()> Cancelled;
    // Log lines (the caller writes them when the log is on).
    std::function<void(const std::string&)> Log;
};

struct TSaveRange {
    int First = 0;
    int Last = -1;
    int Width = 0;  // requested picture size
    int Height = 0;
    bool Automatic = false;
    bool CodecSize = true; // "Round up to nearest codec compatable resolution"
    int BufferCount = 0;   // logged by the AVI save
};

// One camera's save of frames First .. Last of a memory segment.
struct TCameraSave {
    int Segment = 0; // 0-based
    int First = 0;
    int Last = -1;
    int Width = 0; // requested picture size
    int Height = 0;
    bool Automatic = false;
    int ImageType = 0; // 0 AVI, 1 BMP, 2 TIF, 3 JPG
    std::string Path;  // the AVI, or the stills' base path without extension
    int Handler = 0;   // the AVI codec and its quality; 0: none chosen yet
    int Quality = 0;
};

// The AVI frame size: the requested one, raised when the codec-size option is on.
int SaveFrameWidth(const TSaveRange& range);
int SaveFrameHeight(const TSaveRange& range);

// The in-memory "Round up to nearest codec compatable resolution": the save dialog and the
// automatic-download settings show and change it; it is not stored.
extern bool CodecSizeOption;

// One picture per frame through ConvertBMP, 50 ms apart; "Save complete." at the end unless
// automatic or cancelled. A picture that cannot be written stops the save with a message.
// Returns 0; `completed` (when given) tells whether every frame was written.
int SaveImageRange(const TSaveRange& range, const std::string& basePath, int imageType, TSaveHooks& hooks,
                   bool* completed = nullptr);

// What an AVI save ended as.
enum class TAVISaveResult { Complete, Cancelled, CutShort };

// The AVI with the given handler and quality, restarted from a new file when the operator
// answers OK to a codec question; the companion text beside it (info's start and end are
// set from the range). A cancelled save deletes both files. A save cut short (a codec
// question answered Cancel, a write that failed) keeps what was written, says so in the
// text's last line, and shows no "Save Complete".
TAVISaveResult SaveAVIRange(const TSaveRange& range, const std::string& path, vfw::DWORD handler,
                            vfw::DWORD quality, TInfoTextCamera info, TSaveHooks& hooks);

// The frame of a two-camera AVI: one camera's frame (raised when the codec-size option is on)
// doubled downwards (vertical) or sideways.
int JoinedFrameWidth(const TSaveRange& range, bool vertical);
int JoinedFrameHeight(const TSaveRange& range, bool vertical);

// The two-camera AVI: range.Width x range.Height is one camera's picture; hooks.Render fills
// the joined frame. The codec dialog (pre-set to full frames, quality 10000) is shown for
// every attempt; cancelling it cancels the save. `cameraLines` are logged after the range.
// The companion text is the two-camera form with each camera's own start and end; a cancelled
// save deletes both files.
TAVISaveResult SaveJoinedAVIRange(const TSaveRange& range, bool vertical, const std::string& path,
                                  const TInfoTextCamera& first, const TInfoTextCamera& second,
                                  const std::vector<std::string>& cameraLines, TSaveHooks& hooks);

// What the companion text says about a camera; `segment` is 1-based.
TInfoTextCamera InfoTextOf(const TKavikII& cam, int segment = 1);
