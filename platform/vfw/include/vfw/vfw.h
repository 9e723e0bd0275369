// Video for Windows, the part of AVIFIL32 / MSVFW32 the application uses, over FFmpeg.
// Call shapes, records and error codes are those of the platform API; handles are opaque.
// Frames are device-independent bitmaps: a BITMAPINFOHEADER and bottom-up rows padded to
// four bytes. "DIB " is uncompressed 24-bit; other handlers name an FFmpeg encoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vfw {

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using LONG = int32_t;
using ULONG = uint32_t;
using UINT = uint32_t;
using BOOL = int32_t;
using HRESULT = int32_t;

constexpr DWORD mmioFOURCC(char a, char b, char c, char d) {
    return DWORD(BYTE(a)) | DWORD(BYTE(b)) << 8 | DWORD(BYTE(c)) << 16 | DWORD(BYTE(d)) << 24;
}
// The four characters of a code, e.g. "MJPG".
std::string FourCCText(DWORD fcc);

constexpr DWORD streamtypeVIDEO = mmioFOURCC('v', 'i', 'd', 's');
constexpr DWORD streamtypeAUDIO = mmioFOURCC('a', 'u', 'd', 's');
constexpr DWORD comptypeDIB = mmioFOURCC('D', 'I', 'B', ' ');
constexpr DWORD ICTYPE_VIDEO = mmioFOURCC('v', 'i', 'd', 'c');

// File open modes.
constexpr UINT OF_READ = 0x0000;
constexpr UINT OF_WRITE = 0x0001;
constexpr UINT OF_READWRITE = 0x0002;
constexpr UINT OF_SHARE_DENY_WRITE = 0x0020;
constexpr UINT OF_CREATE = 0x1000;

constexpr DWORD AVIIF_KEYFRAME = 0x00000010;
constexpr DWORD BI_RGB = 0;

// AVIFILEINFO flags and caps.
constexpr DWORD AVIFILEINFO_HASINDEX = 0x00000010;
constexpr DWORD AVIFILEINFO_ISINTERLEAVED = 0x00000100;
constexpr DWORD AVIFILECAPS_CANREAD = 0x00000001;
constexpr DWORD AVIFILECAPS_CANWRITE = 0x00000002;
constexpr DWORD AVIFILECAPS_ALLKEYFRAMES = 0x00000010;

// AVICOMPRESSOPTIONS flags.
constexpr DWORD AVICOMPRESSF_INTERLEAVE = 0x00000001;
constexpr DWORD AVICOMPRESSF_DATARATE = 0x00000002;
constexpr DWORD AVICOMPRESSF_KEYFRAMES = 0x00000004;
constexpr DWORD AVICOMPRESSF_VALID = 0x00000008;

// AVISaveOptions flags: which choices the dialog offers.
constexpr UINT ICMF_CHOOSE_KEYFRAME = 0x0001;
constexpr UINT ICMF_CHOOSE_DATARATE = 0x0002;
constexpr UINT ICMF_CHOOSE_PREVIEW = 0x0004;
constexpr UINT ICMF_CHOOSE_ALLCOMPRESSORS = 0x0008;

constexpr DWORD ICQUALITY_HIGH = 10000;
constexpr DWORD ICQUALITY_DEFAULT = 0xFFFFFFFF;
constexpr DWORD ICMODE_QUERY = 4;

// Error codes: MAKE_SCODE(SEVERITY_ERROR, FACILITY_ITF, 0x4000 + n).
constexpr HRESULT MakeAviErr(int n) { return HRESULT(0x80040000u | unsigned(0x4000 + n)); }
constexpr HRESULT AVIERR_OK = 0;
constexpr HRESULT AVIERR_UNSUPPORTED = MakeAviErr(101);
constexpr HRESULT AVIERR_BADFORMAT = MakeAviErr(102);
constexpr HRESULT AVIERR_MEMORY = MakeAviErr(103);
constexpr HRESULT AVIERR_INTERNAL = MakeAviErr(104);
constexpr HRESULT AVIERR_BADFLAGS = MakeAviErr(105);
constexpr HRESULT AVIERR_BADPARAM = MakeAviErr(106);
constexpr HRESULT AVIERR_BADSIZE = MakeAviErr(107);
constexpr HRESULT AVIERR_BADHANDLE = MakeAviErr(108);
constexpr HRESULT AVIERR_FILEREAD = MakeAviErr(109);
constexpr HRESULT AVIERR_FILEWRITE = MakeAviErr(110);
constexpr HRESULT AVIERR_FILEOPEN = MakeAviErr(111);
constexpr HRESULT AVIERR_COMPRESSOR = MakeAviErr(112);
constexpr HRESULT AVIERR_NOCOMPRESSOR = MakeAviErr(113);
constexpr HRESULT AVIERR_READONLY = MakeAviErr(114);
constexpr HRESULT AVIERR_NODATA = MakeAviErr(115);
constexpr HRESULT AVIERR_BUFFERTOOSMALL = MakeAviErr(116);
constexpr HRESULT AVIERR_CANTCOMPRESS = MakeAviErr(117);
constexpr HRESULT AVIERR_USERABORT = MakeAviErr(198);
constexpr HRESULT AVIERR_ERROR = MakeAviErr(199);

// The published name of an AVIERR_ code ("AVIERR_MEMORY"), or nullptr for any other value.
const char* AVIErrorName(HRESULT code);

struct RECT {
    LONG left, top, right, bottom;
};
static_assert(sizeof(RECT) == 16);

// AVIFILEINFOA: 108 bytes.
struct AVIFILEINFOA {
    DWORD dwMaxBytesPerSec;
    DWORD dwFlags;
    DWORD dwCaps;
    DWORD dwStreams;
    DWORD dwSuggestedBufferSize;
    DWORD dwWidth;
    DWORD dwHeight;
    DWORD dwScale;
    DWORD dwRate;
    DWORD dwLength;
    DWORD dwEditCount;
    char szFileType[64];
};
static_assert(sizeof(AVIFILEINFOA) == 108);
static_assert(offsetof(AVIFILEINFOA, dwFlags) == 4);
static_assert(offsetof(AVIFILEINFOA, dwStreams) == 12);
static_assert(offsetof(AVIFILEINFOA, dwWidth) == 20);
static_assert(offsetof(AVIFILEINFOA, dwHeight) == 24);
static_assert(offsetof(AVIFILEINFOA, dwScale) == 28);
static_assert(offsetof(AVIFILEINFOA, dwRate) == 32);
static_assert(offsetof(AVIFILEINFOA, dwLength) == 36);
static_assert(offsetof(AVIFILEINFOA, dwEditCount) == 40);
static_assert(offsetof(AVIFILEINFOA, szFileType) == 44);

// AVISTREAMINFOA: 140 bytes.
struct AVISTREAMINFOA {
    DWORD fccType;
    DWORD fccHandler;
    DWORD dwFlags;
    DWORD dwCaps;
    WORD wPriority;
    WORD wLanguage;
    DWORD dwScale;
    DWORD dwRate;
    DWORD dwStart;
    DWORD dwLength;
    DWORD dwInitialFrames;
    DWORD dwSuggestedBufferSize;
    DWORD dwQuality;
    DWORD dwSampleSize;
    RECT rcFrame;
    DWORD dwEditCount;
    DWORD dwFormatChangeCount;
    char szName[64];
};
static_assert(sizeof(AVISTREAMINFOA) == 140);
static_assert(offsetof(AVISTREAMINFOA, fccHandler) == 4);
static_assert(offsetof(AVISTREAMINFOA, wPriority) == 16);
static_assert(offsetof(AVISTREAMINFOA, wLanguage) == 18);
static_assert(offsetof(AVISTREAMINFOA, dwScale) == 20);
static_assert(offsetof(AVISTREAMINFOA, dwRate) == 24);
static_assert(offsetof(AVISTREAMINFOA, dwStart) == 28);
static_assert(offsetof(AVISTREAMINFOA, dwLength) == 32);
static_assert(offsetof(AVISTREAMINFOA, dwSuggestedBufferSize) == 40);
static_assert(offsetof(AVISTREAMINFOA, dwQuality) == 44);
static_assert(offsetof(AVISTREAMINFOA, rcFrame) == 52);
static_assert(offsetof(AVISTREAMINFOA, dwEditCount) == 68);
static_assert(offsetof(AVISTREAMINFOA, szName) == 76);

// BITMAPINFOHEADER: 40 bytes, the head of every packed bitmap.
struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);
static_assert(offsetof(BITMAPINFOHEADER, biWidth) == 4);
static_assert(offsetof(BITMAPINFOHEADER, biHeight) == 8);
static_assert(offsetof(BITMAPINFOHEADER, biPlanes) == 12);
static_assert(offsetof(BITMAPINFOHEADER, biBitCount) == 14);
static_assert(offsetof(BITMAPINFOHEADER, biCompression) == 16);
static_assert(offsetof(BITMAPINFOHEADER, biSizeImage) == 20);
static_assert(offsetof(BITMAPINFOHEADER, biClrUsed) == 32);

// Bytes of one bottom-up row of a DIB: bits rounded up to whole 32-bit words.
constexpr int64_t DibStride(int64_t width, int bitCount) { return ((width * bitCount + 31) / 32) * 4; }
// The header of a 24-bit BI_RGB bitmap; a negative height is a top-down one.
BITMAPINFOHEADER Dib24Header(LONG width, LONG height);

// Compression options of one stream (memory only; pointers are owned by AVISaveOptionsFree).
struct AVICOMPRESSOPTIONS {
    DWORD fccType;
    DWORD fccHandler;
    DWORD dwKeyFrameEvery;
    DWORD dwQuality;
    DWORD dwBytesPerSecond;
    DWORD dwFlags;
    void* lpFormat;
    DWORD cbFormat;
    void* lpParms;
    DWORD cbParms;
    DWORD dwInterleaveEvery;
};

// ICINFO: what a codec says about itself; names are UTF-16 as on the platform.
struct ICINFO {
    DWORD dwSize;
    DWORD fccType;
    DWORD fccHandler;
    DWORD dwFlags;
    DWORD dwVersion;
    DWORD dwVersionICM;
    char16_t szName[16];
    char16_t szDescription[128];
    char16_t szDriver[128];
};
static_assert(sizeof(ICINFO) == 568);
static_assert(offsetof(ICINFO, szName) == 24);
static_assert(offsetof(ICINFO, szDescription) == 56);

struct IAVIFile;
struct IAVIStream;
struct IGetFrame;
struct ICodec;
using PAVIFILE = IAVIFile*;
using PAVISTREAM = IAVIStream*;
using PGETFRAME = IGetFrame*;
using HIC = ICodec*;

void AVIFileInit();
void AVIFileExit();

HRESULT AVIFileOpenA(PAVIFILE* ppfile, const char* szFile, UINT uMode, void* lpHandler);
HRESULT AVIFileInfoA(PAVIFILE pfile, AVIFILEINFOA* pfi, LONG lSize);
HRESULT AVIFileGetStream(PAVIFILE pfile, PAVISTREAM* ppavi, DWORD fccType, LONG lParam);
HRESULT AVIFileCreateStreamA(PAVIFILE pfile, PAVISTREAM* ppavi, const AVISTREAMINFOA* psi);
ULONG AVIFileAddRef(PAVIFILE pfile);
// The last release of a written file (and of all its streams) flushes the codecs and
// finishes the file.
ULONG AVIFileRelease(PAVIFILE pfile);
// Not in the platform API: finishes a written file now and returns the first error met
// while writing it (a full disk shows here as AVIERR_FILEWRITE). Later writes fail.
HRESULT AVIFileFinish(PAVIFILE pfile);

HRESULT AVIStreamInfoA(PAVISTREAM pavi, AVISTREAMINFOA* psi, LONG lSize);
LONG AVIStreamLength(PAVISTREAM pavi);
HRESULT AVIStreamSetFormat(PAVISTREAM pavi, LONG lPos, const void* lpFormat, LONG cbFormat);
HRESULT AVIStreamWrite(PAVISTREAM pavi, LONG lStart, LONG lSamples, const void* lpBuffer, LONG cbBuffer,
                       DWORD dwFlags, LONG* plSampWritten, LONG* plBytesWritten);
ULONG AVIStreamAddRef(PAVISTREAM pavi);
ULONG AVIStreamRelease(PAVISTREAM pavi);

// Decompression to 24-bit packed bitmaps. lpbiWanted: nullptr, or a 24-bit BI_RGB header.
PGETFRAME AVIStreamGetFrameOpen(PAVISTREAM pavi, const BITMAPINFOHEADER* lpbiWanted);
// The packed bitmap of frame lPos, owned by the decompressor and valid until the next call;
// nullptr when the frame cannot be decoded.
void* AVIStreamGetFrame(PGETFRAME pgf, LONG lPos);
HRESULT AVIStreamGetFrameClose(PGETFRAME pgf);

HRESULT AVIMakeCompressedStream(PAVISTREAM* ppsCompressed, PAVISTREAM psSource, const AVICOMPRESSOPTIONS* lpOptions,
                                void* pclsidHandler);
// Shows the codec dialog for nStreams streams; the records are pre-set by the caller and
// filled in when the operator confirms (TRUE). Without an installed dialog it answers FALSE.
BOOL AVISaveOptions(void* hwnd, UINT uiFlags, int nStreams, PAVISTREAM* ppavi, AVICOMPRESSOPTIONS** plpOptions);
LONG AVISaveOptionsFree(int nStreams, AVICOMPRESSOPTIONS** plpOptions);

HIC ICOpen(DWORD fccType, DWORD fccHandler, UINT wMode);
LONG ICGetInfo(HIC hic, ICINFO* picinfo, DWORD cb);
LONG ICClose(HIC hic);

// One handler the codec dialog offers.
struct CodecChoice {
    DWORD fccHandler = 0;
    std::string name;        // short name (at most 15 characters), as ICGetInfo reports it
    std::string description; // longer text for the dialog
    bool lossless = false;
    bool quality = false;    // the quality setting changes the result
};
// What this machine's FFmpeg can put into AVI: "DIB " first, then the preferred handlers
// present (Motion JPEG, FFV1, MPEG-4 Part 2, ...), then every other usable encoder.
const std::vector<CodecChoice>& AvailableCodecs();
const CodecChoice* FindCodec(DWORD fccHandler);

// The codec dialog. `options` holds the caller's pre-set handler and quality; the dialog
// changes them and returns true for OK. The program installs a Qt dialog; tests a script.
struct SaveOptionsRequest {
    UINT flags = 0; // ICMF_CHOOSE_*
    const std::vector<CodecChoice>* codecs = nullptr;
    AVICOMPRESSOPTIONS* options = nullptr;
};
using SaveOptionsDialog = std::function<bool(SaveOptionsRequest&)>;
// Installs the dialog and returns the previous one.
SaveOptionsDialog SetSaveOptionsDialog(SaveOptionsDialog dialog);

} // namespace vfw
