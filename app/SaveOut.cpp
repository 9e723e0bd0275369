#include "SaveOut.h"

#include "Pictran.h"

#include <runtime/runtime.h>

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
bool Cancelled(TSaveHooks& h) { return h.Cancelled && h.Cancelled(); }

QImage RenderFrame(TSaveHooks& h, int n, int width, int height) {
    QImage bitmap(width, height, QImage::Format_RGB888);
    bitmap.fill(Qt::black);
    if (h.Render)
        h.Render(n, bitmap);
    rt::ProcessMessages();
    if (h.Show)
        h.Show(bitmap);
    return bitmap;
}

} // namespace

int SaveFrameWidth(const TSaveRange& r) { return r.CodecSize ? CodecWidth(r.Width) : r.Width; }
int SaveFrameHeight(const TSaveRange& r) { return r.CodecSize ? CodecHeight(r.Height) : r.Height; }

int SaveImageRange(const TSaveRange& range, const std::string& basePath, int imageType, TSaveHooks& hooks) {
    const int maximum = range.Last - range.First;
    Progress(hooks, 0, maximum);
    bool cancelled = false, failed = false;
    {
        rt::HourglassCursor busy;
        Log(hooks, "Starting Save Out");
        const int digits = RangeDigits(range.First, range.Last);
        int position = 0;
        for (int n = range.First; n <= range.Last; ++n) {
            const QImage bitmap = RenderFrame(hooks, n, range.Width, range.Height);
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
    if (!range.Automatic && !cancelled && !failed)
        rt::MessageDlg("Save complete.", rt::MsgType::Information, rt::mbOK);
    return 0;
}

namespace {

struct TAVIWriter {
    PAVIFILE file = nullptr;
    PAVISTREAM plain = nullptr;
    PAVISTREAM compressed = nullptr;

    void Open(const std::string& path, const TSaveRange& range, DWORD handler, DWORD quality) {
        const int w = SaveFrameWidth(range), h = SaveFrameHeight(range);
        ReportAVIError("open", AVIFileOpenA(&file, path.c_str(), OF_CREATE | OF_WRITE, nullptr));
        AVISTREAMINFOA si{};
        si.fccType = streamtypeVIDEO;
        si.fccHandler = handler;
        si.dwScale = 1;
        si.dwRate = 25;
        si.dwLength = DWORD(range.Last - range.First + 1);
        si.dwSuggestedBufferSize = DWORD(range.Width * range.Height * 3);
        si.rcFrame = RECT{0, 0, w, h};
        ReportAVIError("Create", AVIFileCreateStreamA(file, &plain, &si));
        if (plain) {
            AVICOMPRESSOPTIONS options{};
            options.fccType = streamtypeVIDEO;
            options.fccHandler = handler;
            options.dwQuality = quality;
            // A stored handler without its encoder is reported, never replaced.
            ReportAVIError("Create", AVIMakeCompressedStream(&compressed, plain, &options, nullptr));
        }
    }
    // Releases everything; the first error met while finishing the file.
    HRESULT Close() {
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

} // namespace

TAVISaveResult SaveAVIRange(const TSaveRange& range, const std::string& path, DWORD handler, DWORD quality,
                            TInfoTextCamera info, TSaveHooks& hooks) {
    const int w = SaveFrameWidth(range), h = SaveFrameHeight(range);
    const int count = range.Last - range.First + 1;
    bool cancelled = false;
    int written = 0;
    HRESULT finish = AVIERR_OK;
    Log(hooks, "Save As AVI");
    Log(hooks, "Opening File : " + path);
    for (bool again = true; again;) {
        again = false;
        written = 0;
        TAVIWriter avi;
        avi.Open(path, range, handler, quality);
        Log(hooks, "Start Frame : " + std::to_string(range.First));
        Log(hooks, "End Frame : " + std::to_string(range.Last));
        Log(hooks, "Buffer Count : " + std::to_string(range.BufferCount));
        Progress(hooks, 0, count);
        for (int n = range.First, k = 0; n <= range.Last; ++n, ++k) {
            int result;
            {
                rt::HourglassCursor busy;
                Progress(hooks, k + 1, count);
                const QImage bitmap = RenderFrame(hooks, n, w, h);
                result = WriteAVIFrame(avi.compressed, bitmap, k);
                ReportAVIError("Adding", result);
            }
            if (result == -1 || result == -5) {
                const char* question = result == -1
                                           ? "Problem with the Video Codec, please try again."
                                           : "The resolution is not compatable with the chosen Video Codec, please "
                                             "choose another!";
                again = rt::MessageDlg(question, rt::MsgType::Error, rt::mbOK | rt::mbCancel) == rt::mrOk;
                break;
            }
            written = k + 1;
            if (Cancelled(hooks)) {
                Log(hooks, "Save Cancelled");
                cancelled = true;
                break;
            }
        }
        finish = avi.Close();
    }
    rt::ProcessMessages();
    if (finish != AVIERR_OK)
        ReportAVIError("Write Frame", finish);
    const bool cutShort = !cancelled && (written < count || finish != AVIERR_OK);
    if (!range.Automatic && !cancelled && !cutShort)
        rt::MessageDlg("Save Complete", rt::MsgType::Information, rt::mbOK);
    Progress(hooks, 0, count);
    info.StartFrame = range.First;
    info.EndFrame = range.Last;
    std::string text = InfoText(info);
    if (cutShort && count > 0)
        text += "Save incomplete      : " + std::to_string(written) + " of " + std::to_string(count) + " frames\r\n";
    WriteInfoText(path, text);
    if (cancelled) {
        std::remove(InfoTextPath(path).c_str());
        std::remove(path.c_str());
        return TAVISaveResult::Cancelled;
    }
    return cutShort ? TAVISaveResult::CutShort : TAVISaveResult::Complete;
}
