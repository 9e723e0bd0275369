#include "AVIClass.h"

#include "AVItools.h"
#include "ImageFiles.h"
#include "Pictran.h"

#include <runtime/runtime.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>

std::vector<std::unique_ptr<TAVIinfo>> FileInputs;

namespace {

bool FileExists(const std::string& path) {
    struct stat sb;
    return ::stat(path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode);
}

std::string Upper(std::string s) {
    for (char& c : s)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Folder part of a path, with its trailing "/", and the name after it.
std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}
std::string NameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
// The extension from the last "." of the name, "" when there is none.
std::string ExtOf(const std::string& path) {
    const std::string name = NameOf(path);
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The value of a number part made of digits and one leading "-"; false when there is no
// digit or it does not fit 32 bits.
bool NumberValue(const std::string& text, int32_t& value) {
    const bool negative = !text.empty() && text[0] == '-';
    const std::string digits = text.substr(negative ? 1 : 0);
    if (digits.empty() || digits.size() > 10 || !std::all_of(digits.begin(), digits.end(), IsDigit))
        return false;
    const long long v = std::atoll(digits.c_str()) * (negative ? -1 : 1);
    if (v < INT32_MIN || v > INT32_MAX)
        return false;
    value = int32_t(v);
    return true;
}

} // namespace

TAVIinfo::TAVIinfo() = default;

TAVIinfo::~TAVIinfo() {
    if (Decompressor)
        vfw::AVIStreamGetFrameClose(Decompressor);
    if (AVIStream)
        vfw::AVIStreamRelease(AVIStream);
    if (AVIFile)
        vfw::AVIFileRelease(AVIFile);
}

int TAVIinfo::Open(const std::string& fileName) {
    if (!FileExists(fileName))
        return -1;
    if (Upper(ExtOf(fileName)) == ".AVI")
        return OpenAVI(fileName);
    return OpenSequence(fileName);
}

int TAVIinfo::OpenAVI(const std::string& fileName) {
    FileName = fileName;
    if (OpenAVIVideo(fileName, AVIFile, AVIStream, FileInfo, StreamInfo) != 0)
        return -1;
    Decompressor = vfw::AVIStreamGetFrameOpen(AVIStream, nullptr);
    if (!Decompressor)
        return -1;
    Kind = akAVI;
    Rate = 1000;
    Interval = 1.0f / float(Rate);
    FrameStep = 1;
    Bitmap = QImage(Width(), Height(), QImage::Format_RGB888);
    Bitmap.fill(Qt::black);
    FirstFrame = 0;
    LastFrame = int32_t(StreamInfo.dwLength) - 1;
    EndFrame = int32_t(StreamInfo.dwLength);
    CurrentFrame = FirstFrame;
    return 0;
}

bool TAVIinfo::ParseName(const std::string& path) {
    std::string name = NameOf(path);
    name = name.substr(0, name.find('.'));
    size_t start = name.find('-');
    if (start == std::string::npos) {
        // A lone digit inside the name does not start the number.
        for (size_t i = 0; i < name.size(); ++i)
            if (IsDigit(name[i]) && (i + 1 == name.size() || IsDigit(name[i + 1]))) {
                start = i;
                break;
            }
    }
    if (start == std::string::npos)
        start = 0;
    Prefix = FolderOf(path) + name.substr(0, start);
    const std::string number = name.substr(start);
    int32_t value = 0;
    // A number part of other characters, of a bare "-", or too large for a frame number
    // names a single image.
    if (!std::all_of(number.begin(), number.end(), [](char c) { return IsDigit(c) || c == '-'; }) ||
        !NumberValue(number, value)) {
        SingleFile = true;
        FirstFrame = 0;
        Digits = 1;
        return false;
    }
    SingleFile = false;
    FirstFrame = value;
    Digits = int32_t(number.size());
    return true;
}

std::string TAVIinfo::FormatNumber(int32_t n) const {
    return PadFrameNumber(n, Digits - (n < 0 ? 1 : 0));
}

std::string TAVIinfo::SequenceFile(const std::string& numberText) const {
    // Names are formed with the upper-case extension; on a file system that tells case
    // apart, the spelling of the chosen file is tried too.
    const std::string upper = Prefix + numberText + Upper(ext_);
    if (FileExists(upper))
        return upper;
    const std::string typed = Prefix + numberText + ext_;
    return typed != upper && FileExists(typed) ? typed : std::string();
}

bool TAVIinfo::LoadStill(const std::string& path) {
    switch (Kind) {
    case akTIF:
        return LoadTIFF(path, Bitmap);
    case akJPG:
        return LoadJPEG(path, Bitmap);
    case akBMP:
        return LoadBMP(path, Bitmap);
    default:
        return false;
    }
}

int TAVIinfo::OpenSequence(const std::string& path) {
    FileName = path;
    const std::string name = NameOf(path);
    if (std::count(name.begin(), name.end(), '-') >= 2) {
        rt::MessageDlg("Invalid filename, too many minuses", rt::MsgType::Error, rt::mbOK);
        return -1;
    }
    ext_ = ExtOf(path);
    const std::string ext = Upper(ext_);
    if (ext == ".TIF")
        Kind = akTIF;
    else if (ext == ".JPG")
        Kind = akJPG;
    else if (ext == ".BMP")
        Kind = akBMP;
    Rate = 1000;
    Interval = 1.0f / float(Rate);
    FrameStep = 1;
    // Other extensions (TIFF, JPEG, ...) name no sequence: the input stays without frames.
    if (Kind == akNone)
        return -1;
    if (!ParseName(path)) {
        FirstFrame = LastFrame = CurrentFrame = 0;
        EndFrame = 1;
        return LoadStill(path) ? 0 : -1;
    }
    int32_t n = FirstFrame;
    int32_t count = 0;
    for (;;) {
        if (SequenceFile(FormatNumber(n)).empty()) {
            if (n < 0)
                --Digits;
            break;
        }
        ++count;
        if (n == -1)
            --Digits; // the sign disappears at 0
        if (n == INT32_MAX)
            break;
        ++n;
    }
    EndFrame = int32_t(int64_t(FirstFrame) + count);
    LastFrame = EndFrame - 1;
    CurrentFrame = FirstFrame;
    if (count == 0)
        return -1;
    GetFrame();
    return 0;
}

const QImage& TAVIinfo::GetFrame() {
    if (CurrentFrame < FirstFrame)
        CurrentFrame = FirstFrame;
    if (CurrentFrame > LastFrame)
        CurrentFrame = LastFrame;
    if (Kind == akAVI) {
        if (!Decompressor)
            return Bitmap;
        if (Bitmap.width() != Width() || Bitmap.height() != Height()) {
            Bitmap = QImage(Width(), Height(), QImage::Format_RGB888);
            Bitmap.fill(Qt::black);
        }
        // A frame the decompressor cannot give leaves the picture as it was.
        if (const void* dib = vfw::AVIStreamGetFrame(Decompressor, CurrentFrame)) {
            PackedDIB = dib;
            // The window still shows the last picture: a new one is cheaper than copying the
            // old one only to draw over it.
            if (!Bitmap.isDetached()) {
                Bitmap = QImage(Width(), Height(), QImage::Format_RGB888);
                Bitmap.fill(Qt::black);
            }
            DrawPackedDIB(dib, Bitmap, Width(), Height());
        }
        return Bitmap;
    }
    if (Kind != akTIF && Kind != akJPG && Kind != akBMP)
        return Bitmap;
    std::string file;
    if (SingleFile) {
        CurrentFrame = FirstFrame;
        file = FileName;
    } else {
        // A negative number carries its sign beyond the width.
        FrameText = PadFrameNumber(CurrentFrame, Digits);
        file = SequenceFile(FrameText);
    }
    if (!file.empty())
        LoadStill(file);
    return Bitmap;
}
