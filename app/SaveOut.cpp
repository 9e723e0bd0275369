/*
 * Saves a frame range either as numbered image files or into an AVI file. The caller's TSaveHooks
 * callbacks render each frame, display it, log lines, report progress and signal a cancel, and any
 * of them may be left empty. The two AVI saves share one frame loop, RunAVISave, which opens a
 * writer, renders and writes each frame, and on a codec error may start the whole file again if
 * the operator agrees. They also share FinishAVISave, which reports the outcome, writes the
 * companion text and deletes both files after a cancel. CodecSizeOption decides whether frame
 * sizes are rounded through CodecWidth and CodecHeight.
 */
#include "SaveOut.h"

#include "Pictran.h"
#include "fgrabwrapper.h"

#include <runtime/runtime.h>

#include <algorithm>
#include <cstdio>

using namespace vfw;

namespace {

void Log(TSaveHooks& h, const std::string& line) {
    if (h.Log)
        h.Log(line);
}
void Progress(TSaveHooks& h, int position, int maximum) {
    if (h.Progress)
        h.Progress(position, maximum);
}
// A missing Cancelled hook means the save is never cancelled.
bool Cancelled(TSaveHooks& h) { return h.Cancelled && h.Cancelled(); }

// Frame n into `bitmap`, black around the picture. Its memory serves frame after frame
// unless the window still holds the last picture.
void RenderFrame(TSaveHooks& h, int n, int width, int height, QImage& bitmap) {
    // The image is reallocated when its size differs or its data is still shared, for example with
    // a copy handed to Show. Otherwise its memory is reused for each frame.
    if (bitmap.width() != width || bitmap.height() != height || !bitmap.isDetached())
        bitmap = QImage(width, height, QImage::Format_RGB888);
    bitmap.fill(Qt::black);
    if (h.Render)
        h.Render(n, bitmap);
    // Events are handled between render and show so the window stays responsive during long saves.
    rt::ProcessMessages();
    if (h.Show)
        h.Show(bitmap);
}

} // namespace

int SaveFrameWidth(const TSaveRange& r) { return r.CodecSize ? CodecWidth(r.Width) : r.Width; }
int SaveFrameHeight(const TSaveRange& r) { return r.CodecSize ? CodecHeight(r.Height) : r.Height; }

// Starts true; the Save As dialog's checkbox writes it.
bool CodecSizeOption = true;

int SaveImageRange(const TSaveRange& range, const std::string& basePath, int imageType, TSaveHooks& hooks,
                   bool* completed) {
    // Progress runs against Last − First, and the position counts frames as they are written.
    const int maximum = range.Last - range.First;
    Progress(hooks, 0, maximum);
    bool cancelled = false, failed = false;
    {
        // Scoped so that the busy cursor is restored before any final message box.
        rt::HourglassCursor busy;
        Log(hooks, "Starting Save Out");
        // A digit count taken from the range, passed with each frame's number to ConvertBMP so
        // every file name in the save is built the same way.
        const int digits = RangeDigits(range.First, range.Last);
        int position = 0;
        QImage bitmap;
        for (int n = range.First; n <= range.Last; ++n) {
            RenderFrame(hooks, n, range.Width, range.Height, bitmap);
            // A nonzero result from ConvertBMP stops the save at that frame and names the file it
            // could not write.
            if (ConvertBMP(basePath, imageType, bitmap, n, digits) != 0) {
                failed = true;
                rt::MessageDlg("Unable to write " + PictranFileName(basePath, imageType, n, digits),
                               rt::MsgType::Error, rt::mbOK);
                break;
            }
            Progress(hooks, ++position, maximum);
            if (Cancelled(hooks)) {
                cancelled = true;
                break;
            }
            rt::Sleep(50);
        }
    }
    Progress(hooks, 0, maximum);
    if (completed)
        *completed = !cancelled && !failed;
    if (!range.Automatic && !cancelled && !failed)
        rt::MessageDlg("Save complete.", rt::MsgType::Information, rt::mbOK);
    // Returns 0 in every case; success is reported only through `completed`, which may be null.
    return 0;
}

namespace {

// How one kind of AVI save opens its file and talks to the operator.
struct TAVIStyle {
    UINT Mode;               // file open mode
    DWORD StreamHandler;     // handler field of the plain stream
    const char* CreateOp;    // operation name of the stream-create errors
    int Width, Height;       // frame size
    bool Dialog;             // the codec dialog before every attempt
    bool ReportFrames;       // every frame result shown under "Adding"
    const char* CodecQuestion;      // after a frame result of -1
    const char* ResolutionQuestion; // after -5
};

struct TAVIWriter {
    // Owns the three handles of one attempt. Close releases them and leaves all three null.
    PAVIFILE file = nullptr;
    PAVISTREAM plain = nullptr;
    PAVISTREAM compressed = nullptr;

    // False when the operator cancelled the codec dialog.
    bool Open(const std::string& path, const TSaveRange& range, const TAVIStyle& style, DWORD& handler,
              DWORD& quality) {
        // The open and create results are reported but do not stop Open. The compressed stream is
        // made only when the plain stream exists.
        ReportAVIError("open", AVIFileOpenA(&file, path.c_str(), OF_CREATE | style.Mode, nullptr));
        AVISTREAMINFOA si{};
        si.fccType = streamtypeVIDEO;
        si.fccHandler = style.StreamHandler;
        si.dwScale = 1;
        // Frames are timed at 25 per second. The length is the range's frame count, or zero for an
        // empty range.
        si.dwRate = 25;
        si.dwLength = DWORD(std::max(range.Last - range.First + 1, 0));
        // The buffer size uses the range's own size at three bytes per pixel, while the frame
        // rectangle uses the style's output size.
        si.dwSuggestedBufferSize = DWORD(range.Width * range.Height * 3);
        si.rcFrame = RECT{0, 0, style.Width, style.Height};
        ReportAVIError(style.CreateOp, AVIFileCreateStreamA(file, &plain, &si));
        AVICOMPRESSOPTIONS options{};
        options.fccType = streamtypeVIDEO;
        options.fccHandler = handler;
        options.dwQuality = quality;
        // The dialog starts from the given handler and quality, and the choice replaces both
        // through the references. A retry in RunAVISave therefore starts from the last choice. The
        // options are freed whether or not the dialog was confirmed.
        if (style.Dialog) {
            AVICOMPRESSOPTIONS* list[1] = {&options};
            PAVISTREAM streams[1] = {plain};
            const bool chosen = AVISaveOptions(nullptr, ICMF_CHOOSE_KEYFRAME, 1, streams, list) != 0;
            AVISaveOptionsFree(1, list);
            if (!chosen)
                return false;
            handler = options.fccHandler;
            quality = options.dwQuality;
        }
        // A stored handler without its encoder is reported, never replaced.
        if (plain)
            ReportAVIError(style.CreateOp, AVIMakeCompressedStream(&compressed, plain, &options, nullptr));
        return true;
    }
    // Releases everything; the first error met while finishing the file.
    HRESULT Close() {
        // Streams are released before the file is finished. Only the finish result is returned.
        if (compressed)
            AVIStreamRelease(compressed);
        if (plain)
            AVIStreamRelease(plain);
        const HRESULT e = file ? AVIFileFinish(file) : AVIERR_OK;
        if (file)
            AVIFileRelease(file);
        compressed = plain = nullptr;
        file = nullptr;
        return e;
    }
};

struct TAVIRun {
    // Written counts frames written in the latest attempt only, and Count is the frame total of
    // the range.
    bool Cancelled = false;
    bool CutShort = false;
    int Written = 0;
    int Count = 0;
};

// The frame loop shared by both AVI saves, restarted from a new file when the operator answers
// OK to a codec question.
TAVIRun RunAVISave(const TSaveRange& range, const std::string& path, const TAVIStyle& style, DWORD handler,
                   DWORD quality, const std::vector<std::string>& rangeLines, TSaveHooks& hooks) {
    TAVIRun run;
    run.Count = std::max(range.Last - range.First + 1, 0);
    HRESULT finish = AVIERR_OK;
    for (bool again = true; again;) {
        again = false;
        // Each attempt starts from zero with a fresh writer on the same path.
        run.Written = 0;
        TAVIWriter avi;
        if (!avi.Open(path, range, style, handler, quality)) {
            avi.Close();
            run.Cancelled = true;
            break;
        }
        for (const std::string& line : rangeLines)
            Log(hooks, line);
        Progress(hooks, 0, run.Count);
        QImage bitmap;
        // n is the frame number to render, and k is its zero-based position in the file.
        for (int n = range.First, k = 0; n <= range.Last; ++n, ++k) {
            int result;
            {
                rt::HourglassCursor busy;
                Progress(hooks, k + 1, run.Count);
                RenderFrame(hooks, n, style.Width, style.Height, bitmap);
                result = WriteAVIFrame(avi.compressed, bitmap, k);
                if (style.ReportFrames)
                    ReportAVIError("Adding", result);
            }
            // Results -1 and -5 end the attempt with a question: OK restarts the file, while
            // Cancel stops without setting Cancelled. Other results do not stop the loop and count
            // as written.
            if (result == -1 || result == -5) {
                const char* question = result == -1 ? style.CodecQuestion : style.ResolutionQuestion;
                again = rt::MessageDlg(question, rt::MsgType::Error, rt::mbOK | rt::mbCancel) == rt::mrOk;
                break;
            }
            run.Written = k + 1;
            if (Cancelled(hooks)) {
                Log(hooks, "Save Cancelled");
                run.Cancelled = true;
                break;
            }
        }
        // Close runs after every attempt, and only the last attempt's finish result is kept.
        finish = avi.Close();
    }
    rt::ProcessMessages();
    if (finish != AVIERR_OK)
        ReportAVIError("Write Frame", finish);
    // An operator cancel is never reported as cut short. With 100 frames and a Cancel answer after
    // 40 were written, CutShort is true and Written is 40.
    run.CutShort = !run.Cancelled && (run.Written < run.Count || finish != AVIERR_OK);
    return run;
}

// The end of both AVI saves: the message, the companion text (marked when the save was cut
// short), and both files gone after a cancel.
TAVISaveResult FinishAVISave(const TAVIRun& run, const TSaveRange& range, const std::string& path,
                             std::string text, TSaveHooks& hooks) {
    // The completion message appears only for non-automatic saves that were neither cancelled nor
    // cut short.
    if (!range.Automatic && !run.Cancelled && !run.CutShort)
        rt::MessageDlg("Save Complete", rt::MsgType::Information, rt::mbOK);
    Progress(hooks, 0, run.Count);
    // For the example above, this appends the line "Save incomplete      : 40 of 100 frames".
    if (run.CutShort && run.Count > 0)
        text += "Save incomplete      : " + std::to_string(run.Written) + " of " + std::to_string(run.Count) +
                " frames\r\n";
    // The text is written even for a cancelled save and then removed together with the AVI file.
    WriteInfoText(path, text);
    if (run.Cancelled) {
        std::remove(InfoTextPath(path).c_str());
        std::remove(path.c_str());
        return TAVISaveResult::Cancelled;
    }
    return run.CutShort ? TAVISaveResult::CutShort : TAVISaveResult::Complete;
}

std::vector<std::string> RangeLines(const TSaveRange& range) {
    return {"Start Frame : " + std::to_string(range.First), "End Frame : " + std::to_string(range.Last)};
}

} // namespace

TAVISaveResult SaveAVIRange(const TSaveRange& range, const std::string& path, DWORD handler, DWORD quality,
                            TInfoTextCamera info, TSaveHooks& hooks) {
    // Uses a write-only open with the stored handler as the stream handler and no codec dialog.
    // Every frame result is shown, and the two errors get separate questions.
    const TAVIStyle style{OF_WRITE,
                          handler,
                          "Create",
                          SaveFrameWidth(range),
                          SaveFrameHeight(range),
                          false,
                          true,
                          "Problem with the Video Codec, please try again.",
                          "The resolution is not compatable with the chosen Video Codec, please choose another!"};
    Log(hooks, "Save As AVI");
    Log(hooks, "Opening File : " + path);
    std::vector<std::string> lines = RangeLines(range);
    lines.push_back("Buffer Count : " + std::to_string(range.BufferCount));
    const TAVIRun run = RunAVISave(range, path, style, handler, quality, lines, hooks);
    // Start and end frames are taken from the range before the info text is built.
    info.StartFrame = range.First;
    info.EndFrame = range.Last;
    return FinishAVISave(run, range, path, InfoText(info), hooks);
}

int JoinedFrameWidth(const TSaveRange& range, bool vertical) {
    // Two frames side by side double the width; stacked vertically they double the height.
    return SaveFrameWidth(range) * (vertical ? 1 : 2);
}
int JoinedFrameHeight(const TSaveRange& range, bool vertical) {
    return SaveFrameHeight(range) * (vertical ? 2 : 1);
}

TAVISaveResult SaveJoinedAVIRange(const TSaveRange& range, bool vertical, const std::string& path,
                                  const TInfoTextCamera& first, const TInfoTextCamera& second,
                                  const std::vector<std::string>& cameraLines, TSaveHooks& hooks) {
    // A frame the codec cannot take is one question for both causes here.
    const char* question = "Incompatible Video Codec, Please Choose another!";
    // Opens for read and write with a DIB stream handler and shows the codec dialog before each
    // attempt, starting from comptypeDIB at quality 10000. Frame results are not shown.
    const TAVIStyle style{OF_READWRITE,
                          comptypeDIB,
                          "create",
                          JoinedFrameWidth(range, vertical),
                          JoinedFrameHeight(range, vertical),
                          true,
                          false,
                          question,
                          question};
    Log(hooks, "Save As Combined AVI");
    Log(hooks, "Opening File : " + path);
    std::vector<std::string> lines = RangeLines(range);
    lines.insert(lines.end(), cameraLines.begin(), cameraLines.end());
    const TAVIRun run = RunAVISave(range, path, style, comptypeDIB, 10000, lines, hooks);
    return FinishAVISave(run, range, path, CombinedInfoText(first, second), hooks);
}

TInfoTextCamera InfoTextOf(const TKavikII& cam, int segment) {
    // Copies the camera fields into an info record; the segment comes from the caller.
    TInfoTextCamera info;
    info.Mono = cam.Mono;
    info.SerialNumber = cam.SerialNumber;
    info.ModelInfo = cam.ModelInfo;
    info.ProductID = cam.ProductID;
    info.Version = cam.Version;
    info.FrameRate = cam.FrameRate;
    info.Shutter = cam.Shutter;
    info.Segment = segment;
    info.Comment = cam.Comment;
    return info;
}
