/*
 * Drives a camera head and its image board: it opens the board once per process, reads and writes
 * head registers, sizes the area of interest, sets timers and colour balance, and renders buffers
 * into 24-bit images. The globals record whether the board is open, at which option level, and
 * whether renders crop the buffer. A TKavikII is opened (board, serial link, status, geometry,
 * balance) before its area and timer methods run. Each area change writes left, width, top and
 * height with read-back confirmation, then updates the library's video size and resizes the bitmap
 * last. Renders hold the bitmap's CanvasLock and apply brightness and contrast through a lookup
 * table.
 */
#include "fgrabwrapper.h"

#include <QFont>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "KavikProtocol.h"
#include "PlaybackMath.h"
#include "globals.h"
#include "runtime/runtime.h"

namespace kp = KavikProtocol;

// Shared by every camera: once the board is open, later calls to Open skip opening it.
bool BoardOpen = false;
// 4 for the first option string down to 1 for the last, left at the level of the last one tried.
int BoardLevel = 0;
// 0 for the mono format file chosen at open, 1 for the colour one.
int FormatColour = 0;
// When set, renders take a fixed column window chosen by width; see CropWindow.
bool CropRender = false;

// Open tries these in order until the board accepts one.
const char* const BoardOpenOptions[4] = {" -IM 4096  -DM 15", " -IM 4096  -DM 7",
                                         " -IM 4096  -DM 3", " -IM 4096  -DM 1"};

namespace {

// Written only when debugging is on in Settings.
void Log(const std::string& line) {
    if (Settings.dbon) WriteLog(line);
}

// Two upper-case hex digits of the low byte: 26 gives "1A", -1 gives "FF".
std::string HexByte(int v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02X", v & 0xFF);
    return b;
}

} // namespace

// Rounds to nearest with ties to even: 2.5 gives 2, 3.5 gives 4. For -0.5, floor is -1 and diff is
// 0.5; -1 is odd, so the result is 0.
int RoundHalfEven(double value) {
    const double f = std::floor(value);
    const double diff = value - f;
    double r;
    if (diff > 0.5)
        r = f + 1;
    else if (diff < 0.5)
        r = f;
    else
        r = std::fmod(f, 2.0) == 0.0 ? f : f + 1;
    return static_cast<int>(r);
}

// ---- Imaging ----------------------------------------------------------------------------

void TBitmap24::SetSize(int width, int height) {
    std::lock_guard lock(CanvasLock);
    // Sizes below 1 become 1, so the image is never null. The lock keeps a render from drawing
    // into an image being replaced.
    Image = QImage(std::max(width, 1), std::max(height, 1), QImage::Format_RGB888);
    Image.fill(Qt::black);
}

VdrDeviceContext TBitmap24::DC() {
    // The raw pixels and stride are valid only until Image is reallocated, which is why callers
    // take it under CanvasLock.
    return VdrDeviceContext{Image.width(), Image.height(),
                            static_cast<int32_t>(Image.bytesPerLine()), Image.bits()};
}

// Draw false means nothing is rendered. Left and Right of -1 leave the columns to the library.
// With cropping, width 1024 draws columns 8 to 1032 and width 768 draws 1 to 769; any other width
// draws nothing.
TCropWindow CropWindow(bool cropRender, int width) {
    if (!cropRender) return {true, -1, -1};
    if (width == 1024) return {true, 8, 1032};
    if (width == 768) return {true, 1, 769};
    return {false, -1, -1};
}

int RenderBuffer(int mask, int buffer, bool cropRender, int width, int height, TBitmap24& into) {
    const TCropWindow w = CropWindow(cropRender, width);
    if (!w.Draw) return 0;
    std::lock_guard lock(into.CanvasLock);
    VdrDeviceContext dc = into.DC();
    return vdr_renderStretchDIBits(mask, buffer, w.Left, -1, w.Right, -1, 0, &dc, 0, 0, width,
                                   height, 0);
}

// Maps each channel byte through a 256-entry table: out = (v - 127.5) * 2^(3c/125) + 127.5 + b,
// clamped to 0..255. Contrast 125 gives a factor of 8 and -125 gives one eighth. With contrast 0
// and brightness 10, 100 becomes 110.
void AdjustBrightnessContrast(QImage& image, int contrast, int brightness) {
    contrast = std::clamp(contrast, -125, 125);
    brightness = std::clamp(brightness, -255, 255);
    // When both are zero the image is left untouched, format included.
    if (contrast == 0 && brightness == 0) return;
    const double factor = std::pow(2.0, contrast * 3.0 / 125.0);
    uint8_t lut[256];
    for (int v = 0; v < 256; ++v) {
        const double out = (v - 127.5) * factor + 127.5 + brightness;
        lut[v] = static_cast<uint8_t>(std::clamp(std::lround(out), 0L, 255L));
    }
    // The loop walks width * 3 bytes per row, so any other format is first converted to three
    // bytes per pixel.
    if (image.format() != QImage::Format_RGB888)
        image = image.convertToFormat(QImage::Format_RGB888);
    for (int y = 0; y < image.height(); ++y) {
        uint8_t* p = image.scanLine(y);
        for (int i = 0; i < image.width() * 3; ++i)
            p[i] = lut[p[i]];
    }
}

// ---- The camera ---------------------------------------------------------------------------

TKavikII::TKavikII() {
    // Defaults come from Settings. Both bitmaps stay 1 by 1 until Open reads the geometry.
    Log("Creating Kavik Class");
    Bitmap.SetSize(1, 1);
    SaveBitmap.SetSize(1, 1);
    CurrentBuffer = 1;
    Shutter = Settings.DSHUT;
    FrameRate = Settings.DFPS;
    WBMode = Settings.WBMode;
    SyncMode = Settings.SyncMode;
    CutRes = Settings.CR;
    Brightness = 0;
    Contrast = 0;
    Gamma = 1.8;
    FormatDir = AppDir;
    Segments.resize(1);
    Log("Created Kavik Class");
}

TKavikII::~TKavikII() {
    {
        // Both locks are held while the images are released, so no render draws into a freed
        // image.
        std::lock_guard a(Bitmap.CanvasLock), b(SaveBitmap.CanvasLock);
        Bitmap.Image = QImage();
        SaveBitmap.Image = QImage();
    }
    rt::ProcessMessages();
    Segments.clear();
}

int TKavikII::Open() {
    const int mask = UnitMask();
    // Only the first camera opened opens the board; later ones go straight to their serial set-up.
    if (!BoardOpen) {
        const std::string format = FormatDir + (Mono ? "MonKavikSlave.fmt" : "ColKavikSlave.fmt");
        FormatColour = Mono ? 0 : 1;
        int code = -1;
        // BoardLevel ends at the level of the option that opened, or at 1 when none did.
        for (int i = 0; i < 4; ++i) {
            BoardLevel = 4 - i;
            code = vdr_Vidoropen(BoardOpenOptions[i], "", format.c_str());
            if (code == 0) break;
        }
        // No option opened the board. BoardOpen stays false, so the next Open tries again.
        if (code != 0) {
            rt::MessageDlg("Open Error: " + std::to_string(code) + " Image Board Problem",
                           rt::MsgType::Error, rt::mbOK);
            return -1;
        }
        BoardOpen = true;
    }
    Log("Configuring" + std::to_string(CameraNumber) + "Serial Comms");
    // Configured before the status and geometry reads, which query the head's registers.
    vdr_serialConfigure(mask, 0, 9600.0, 8, 0, 1, 0, 0, 0);
    ReadStatus();
    ReadGeometry();
    // The buffer count and image size come from the library once the geometry is read.
    BufferCount = vdr_imageZdim();
    Log("Cam" + std::to_string(CameraNumber) + " number of buffers " + std::to_string(BufferCount));
    ImageWidth = vdr_imageXdim();
    ImageHeight = vdr_imageYdim();
    Bitmap.SetSize(ImageWidth, ImageHeight);
    ApplyColourBalance();
    Log(std::to_string(CameraNumber) + "Opened");
    return 0;
}

// ---- Register queries ----

int TKavikII::ReadTimer1() {
    Timer1 = static_cast<int>(kp::ReadNumber(UnitMask(), kp::RegTimer1, 3));
    return 0;
}
int TKavikII::ReadTimer2() {
    Timer2 = static_cast<int>(kp::ReadNumber(UnitMask(), kp::RegTimer2, 3));
    return 0;
}
int TKavikII::ReadTemperature() {
    Temperature = static_cast<int>(kp::ReadNumber(UnitMask(), kp::RegTemperature, 1));
    return 0;
}
int TKavikII::ReadModelInfo() {
    ModelInfo = kp::ReadText(UnitMask(), kp::RegModelInfo).substr(0, 255);
    return 0;
}
int TKavikII::ReadProductID() {
    ProductID = kp::ReadText(UnitMask(), kp::RegProductID).substr(0, 255);
    return 0;
}
int TKavikII::ReadSerialNumber() {
    SerialNumber = kp::ReadText(UnitMask(), kp::RegSerialNumber).substr(0, 255);
    return 0;
}
int TKavikII::ReadVersion() {
    Version = static_cast<int>(kp::ReadNumber(UnitMask(), kp::RegVersion, 3));
    return 0;
}
int TKavikII::ReadSyncMode() {
    SyncMode = static_cast<int>(kp::ReadNumber(UnitMask(), kp::RegSyncOutput, 1));
    return 0;
}
int TKavikII::ReadRegister(int reg) {
    // reg is cast to a byte, so 0x1A2 addresses 0xA2.
    return static_cast<int>(kp::ReadNumber(UnitMask(), static_cast<uint8_t>(reg), 2));
}
int TKavikII::WriteRegister(int reg, int value) {
    kp::Write(UnitMask(), static_cast<uint8_t>(reg), static_cast<uint32_t>(value), 2);
    return 0;
}

// Runs the reads in a fixed order and stops at the first nonzero status. That query's message and
// the status go into LastError.
int TKavikII::ReadStatus() {
    struct Query {
        int (TKavikII::*read)();
        const char* message;
    };
    static const Query queries[] = {
        {&TKavikII::ReadTimer1, "Error Getting Timer1 : "},
        {&TKavikII::ReadTimer2, "Error Getting Timer2 : "},
        {&TKavikII::ReadTemperature, "Error Getting Temperature : "},
        {&TKavikII::ReadModelInfo, "Error Getting Model Info : "},
        {&TKavikII::ReadProductID, "Error Getting Product ID : "},
        {&TKavikII::ReadSerialNumber, "Error Getting Serial Number : "},
        {&TKavikII::ReadVersion, "Error Getting camera Version : "},
        {&TKavikII::ReadSyncMode, "Error Getting camera Synch : "},
    };
    for (const Query& q : queries) {
        const int status = (this->*q.read)();
        if (status != 0) {
            LastError = q.message + std::to_string(status);
            return status;
        }
    }
    return 0;
}

// Asks for the model text up to 20 times until it comes back non-empty. Connected is set either
// way; the result says whether the head answered.
bool TKavikII::ProbeHead() {
    ModelInfo.clear();
    for (int i = 0; i < 20 && ModelInfo.empty(); ++i)
        ReadModelInfo();
    Connected = true;
    return !ModelInfo.empty();
}

int TKavikII::ReadGeometry() {
    const int width = ReadRegister(kp::RegAOIWidth);
    const int left = ReadRegister(kp::RegAOILeft);
    const int top = ReadRegister(kp::RegAOITop);
    const int height = ReadRegister(kp::RegAOIHeight);
    AOITop = top;
    AOILeft = left;
    // For example, left 320 and width 640 give AOIRight 960.
    AOIRight = left + width;
    AOIBottom = top + height;
    return 0;
}

int TKavikII::ApplyVideoSize() {
    const int width = AOIRight - AOILeft;
    const int height = AOIBottom - AOITop;
    // The offsets tell the library where the image sits on the sensor, which decides the
    // colour of each pixel of a colour head: they are the AOI the head reports.
    vdr_setVideoSize(width, width, AOILeft, height, height, AOITop, 1);
    // ImageWidth is limited to 1280 columns. The buffer count is read again after the size change.
    ImageWidth = std::min(width, 1280);
    ImageHeight = height;
    TotalBuffers = vdr_imageZdim();
    BufferCount = TotalBuffers;
    return 0;
}

// ---- Timers and geometry ----

TKavikII::TimerValues TKavikII::ComputeTimers(int frameRate, int shutter, bool lowLight) {
    // Timer1 is 1000000 / shutter and Timer2 is the rest of 1000000 / rate: rate 1000 and shutter
    // 2000 give 500 and 1000 - 500 = 500. Low light uses a fixed 16667 with Timer2 at 0, which the
    // loop below turns into 16664 and 3.
    TimerValues t;
    if (lowLight) {
        t = {16667, 0};
    } else {
        // A zero rate or shutter would divide by zero; the slowest legal value stands in.
        const int s = std::max(shutter, 1), f = std::max(frameRate, 1);
        t.Timer1 = RoundHalfEven(1000000.0 / s);
        t.Timer2 = RoundHalfEven(1000000.0 / f) - t.Timer1;
    }
    // Moves counts from Timer1 to Timer2 until Timer2 reaches 3, leaving their sum unchanged: rate
    // 1000 and shutter 1000 give 1000 and 0, then 997 and 3.
    while (t.Timer2 < 3) {
        ++t.Timer2;
        --t.Timer1;
    }
    return t;
}

int TKavikII::ApplyTimers() {
    const TimerValues t = ComputeTimers(FrameRate, Shutter, LowLight);
    Timer1 = t.Timer1;
    Timer2 = t.Timer2;
    kp::Write(UnitMask(), kp::RegTimer1, static_cast<uint32_t>(Timer1), 3);
    kp::Write(UnitMask(), kp::RegTimer2, static_cast<uint32_t>(Timer2), 3);
    return 0;
}

int TKavikII::ComputeRowsForRate(int frameRate, int beta, int sizeMode, int cutRes) {
    // At 500 fps or below the base is 1024 rows, halved with each doubling of the rate, less beta.
    // It is then halved in size mode 1 or quartered in mode 2 when cutRes is 1, and made even.
    // Rate 2000 and beta 10 give 256 - 10 = 246; mode 1 with cutRes 1 gives 123, then 122.
    int r = RoundHalfEven(1024.0 / (std::max(frameRate, 500) / 500.0)) - beta;
    if (sizeMode == 1 && cutRes == 1) r = r / 2;
    if (sizeMode == 2 && cutRes == 1) r = r / 4;
    if (r % 2 != 0) r -= 1;
    return r;
}

int TKavikII::RowsForRate() const {
    return ComputeRowsForRate(FrameRate, Settings.Beta, SizeMode, CutRes);
}

// Writes, then reads back up to ConfirmTries times, letting events run before each read. With no
// match it logs, shows a message and returns false. The area callers stop at the first unconfirmed
// register.
bool TKavikII::ConfirmedWrite(int reg, int value) {
    WriteRegister(reg, value);
    for (int i = 0; i < ConfirmTries; ++i) {
        rt::ProcessMessages();
        if (ReadRegister(reg) == value) return true;
    }
    LastError = "AOI register " + HexByte(reg) + " not confirmed: wrote " + std::to_string(value);
    Log("Cam" + std::to_string(CameraNumber) + " " + LastError);
    rt::MessageDlg("The camera head did not confirm the area of interest (register " +
                       HexByte(reg) + "). Please check the camera connection.",
                   rt::MsgType::Error, rt::mbOK);
    return false;
}

void TKavikII::ResizeBitmap() {
    std::lock_guard lock(Bitmap.CanvasLock);
    Bitmap.SetSize(ImageWidth, ImageHeight);
}

// Modes 0, 1 and 2 give bands of 1280, 640 or 320 columns starting at 0, 320 or 640; other modes
// are clamped into that range. Rows are centred on row 512 with an even top: 246 rows give 389,
// which is raised to 390.
int TKavikII::ApplySizeMode() {
    int rows = RowsForRate();
    static const int widths[] = {1280, 640, 320}, lefts[] = {0, 320, 640};
    const int mode = std::clamp(SizeMode, 0, 2);
    if (!ConfirmedWrite(kp::RegAOILeft, lefts[mode])) return -1;
    if (!ConfirmedWrite(kp::RegAOIWidth, widths[mode])) return -1;
    int top = 512 - rows / 2;
    if (top % 2 != 0) top += 1;
    RowOffset = top;
    // A Beta below 0 in the registry asks for more rows than the sensor has.
    rows = std::min(rows, SensorRows - top);
    if (!ConfirmedWrite(kp::RegAOITop, top)) return -1;
    if (!ConfirmedWrite(kp::RegAOIHeight, rows)) return -1;
    // Geometry is read back from the head, the library's video size follows it, and the bitmap is
    // resized last to ImageWidth by ImageHeight.
    ReadGeometry();
    rt::ProcessMessages();
    ApplyVideoSize();
    ResizeBitmap();
    return 0;
}

// Centred on column 640 and row 512 with an even top. Width 800 and height 601 give left 240 and
// top 212, and the height is limited to SensorRows - 212.
TKavikII::AOIPlan TKavikII::PlanAOI(int width, int height) {
    // Sizes from the stored settings (recovery) may be larger than the sensor.
    width = std::min(width, SensorColumns);
    height = std::min(height, SensorRows);
    int top = 512 - height / 2;
    if (top % 2 != 0) top += 1;
    // An odd height raised to an even top would end below the sensor: the head leaves that row
    // out, so the board must not expect it.
    height = std::min(height, SensorRows - top);
    return {640 - width / 2, width, top, height};
}

TKavikII::AOIPlan TKavikII::PlanAOIRect(int top, int left, int right, int bottom, int rowOffset) {
    AOIPlan p;
    // Columns snap to tens with an odd start. Left 123 gives 121; right 457 gives 10 * round(33.6)
    // = 340 columns.
    p.left = 10 * RoundHalfEven(left / 10.0) + 1;
    p.width = 10 * RoundHalfEven((right - p.left) / 10.0);
    // The top is shifted by the current row offset and made even. The height is taken from the
    // unshifted bottom and top.
    p.top = top + rowOffset;
    if (p.top % 2 != 0) p.top += 1;
    p.height = bottom - top;
    // The area stays on the sensor (the column start is odd, so a full-width drag would end one
    // column past it): otherwise the head sends less than the board expects.
    p.width = std::min(p.width, (SensorColumns - p.left) / 10 * 10);
    p.height = std::min(p.height, SensorRows - p.top);
    return p;
}

int TKavikII::SetAOI(int width, int height) {
    const AOIPlan p = PlanAOI(width, height);
    if (!ConfirmedWrite(kp::RegAOILeft, p.left)) return -1;
    if (!ConfirmedWrite(kp::RegAOIWidth, p.width)) return -1;
    RowOffset = p.top;
    if (!ConfirmedWrite(kp::RegAOITop, p.top)) return -1;
    if (!ConfirmedWrite(kp::RegAOIHeight, p.height)) return -1;
    ReadGeometry();
    rt::ProcessMessages();
    ApplyVideoSize();
    ResizeBitmap();
    return 0;
}

int TKavikII::SetAOIRect(int top, int left, int right, int bottom) {
    const AOIPlan p = PlanAOIRect(top, left, right, bottom, RowOffset);
    // RectTop keeps the unshifted top and RectLeft keeps the snapped column. Unlike SetAOI, the
    // geometry is not read back: the planned sizes go straight to the library and the image.
    RectTop = top;
    RectLeft = p.left;
    if (!ConfirmedWrite(kp::RegAOILeft, p.left)) return -1;
    if (!ConfirmedWrite(kp::RegAOIWidth, p.width)) return -1;
    if (!ConfirmedWrite(kp::RegAOITop, p.top)) return -1;
    if (!ConfirmedWrite(kp::RegAOIHeight, p.height)) return -1;
    // The AOI as written (the column start is odd), so that the colours come out right.
    vdr_setVideoSize(p.width, p.width, p.left, p.height, p.height, p.top, 1);
    TotalBuffers = vdr_imageZdim();
    BufferCount = TotalBuffers;
    ImageWidth = p.width;
    ImageHeight = p.height;
    ResizeBitmap();
    return 0;
}

// ---- Head settings ----

int TKavikII::SetGain(int step) {
    kp::Write(UnitMask(), kp::RegGain, static_cast<uint32_t>(step), 1);
    return 0;
}
int TKavikII::ResetGain() {
    return SetGain(0);
}
int TKavikII::SetOutputMode(int code) {
    kp::Write(UnitMask(), kp::RegHeadMode, static_cast<uint32_t>(code), 1);
    return 0;
}
int TKavikII::SetSyncMode(int setting) {
    kp::Write(UnitMask(), kp::RegSyncOutput, kp::SyncCode(setting), 1);
    return 0;
}

// ---- Pictures ----

int TKavikII::Snap(int buffer) {
    vdr_goSnap(UnitMask(), buffer);
    return Render(buffer);
}

// The brightness and contrast pass runs under the same lock as the render. Any nonnegative library
// result becomes 0.
int TKavikII::Render(int buffer) {
    Log("Cam" + std::to_string(CameraNumber) + " Render Frame Buffer : " + std::to_string(buffer));
    std::lock_guard lock(Bitmap.CanvasLock);
    const int rc = RenderBuffer(UnitMask(), buffer, CropRender, ImageWidth, ImageHeight, Bitmap);
    AdjustBrightnessContrast(Bitmap.Image, Contrast, Brightness);
    return rc < 0 ? rc : 0;
}

int TKavikII::RenderArea(int buffer, int left, int top, int width, int height,
                         QImage& out) const {
    // out is always replaced by a black image of the area, at least 1 by 1, even when nothing is
    // drawn.
    out = QImage(std::max(width, 1), std::max(height, 1), QImage::Format_RGB888);
    out.fill(Qt::black);
    const TCropWindow w = CropWindow(CropRender, ImageWidth);
    if (!w.Draw || width <= 0 || height <= 0) return 0;
    // The crop window's span when cropping, otherwise the library's buffer width. Only when width
    // and height both match the picture is the area drawn directly at its offset.
    const int bufferWidth = w.Left >= 0 ? w.Right - w.Left : vdr_imageXdim();
    int rc = 0;
    if (bufferWidth == ImageWidth && vdr_imageYdim() == ImageHeight) {
        // One buffer pixel per picture pixel: the library draws just the area.
        const int x0 = (w.Left >= 0 ? w.Left : 0) + left;
        VdrDeviceContext dc{out.width(), out.height(), static_cast<int32_t>(out.bytesPerLine()),
                            out.bits()};
        rc = vdr_renderStretchDIBits(UnitMask(), buffer, x0, top, x0 + width, top + height, 0, &dc,
                                     0, 0, width, height, 0);
    } else {
        // A picture stretched from its buffer: the whole picture, then its area.
        TBitmap24 whole;
        whole.SetSize(ImageWidth, ImageHeight);
        rc = RenderBuffer(UnitMask(), buffer, CropRender, ImageWidth, ImageHeight, whole);
        out = whole.Image.copy(left, top, width, height);
    }
    AdjustBrightnessContrast(out, Contrast, Brightness);
    return rc < 0 ? rc : 0;
}

// Gives a reference and a target per channel. Modes 1 to 3 are fixed presets. Mode 4 uses the user
// values, with every target set to their largest: 200, 150 and 100 give targets of 200. Mono or
// any other mode gives all zeros.
TKavikII::Balance TKavikII::WhiteBalance(int wbMode, bool mono, int userR, int userG, int userB) {
    Balance b{{0, 0, 0}, {0, 0, 0}};
    if (mono) return b;
    switch (wbMode) {
    case 1:
        b = {{222, 127, 80}, {222, 222, 222}};
        break;
    case 2:
        b = {{180, 141, 95}, {180, 180, 180}};
        break;
    case 3:
        b = {{191, 220, 112}, {220, 220, 220}};
        break;
    case 4: {
        const int m = std::max({userR, userG, userB});
        b = {{userR, userG, userB}, {m, m, m}};
        break;
    }
    default:
        break;
    }
    return b;
}

int TKavikII::ApplyColourBalance() {
    // A zero gamma is replaced by 1 and kept, so later calls also see 1.
    if (Gamma == 0.0) Gamma = 1.0;
    vdr_setImageDarkBalance(UnitMask(), 0, 0, 0, 0, 0, 0, Gamma);
    const Balance b = WhiteBalance(WBMode, Mono, UserR, UserG, UserB);
    vdr_setImageBrightBalance(UnitMask(), b.ref[0], b.ref[1], b.ref[2], b.target[0], b.target[1],
                              b.target[2], Gamma);
    return 0;
}

// Time is frame * 1000 / rate: frame 25 at 500 fps gives 50.00 ms. The value is first cut to 7
// significant digits and then printed with 2 decimals, so 1234567.891 shows as 1234568.00. A zero
// rate shows 0.00.
std::string TKavikII::FrameInfoText(int frame, int frameRate, int shutter,
                                    const std::string& comment) {
    const std::string number = FrameNumberText(frame);
    // Milliseconds to 7 significant digits, shown with 2 decimals.
    const double ms = frameRate != 0 ? frame * 1000.0 / frameRate : 0.0;
    char sig[32], time[48];
    std::snprintf(sig, sizeof sig, "%.6e", ms);
    std::snprintf(time, sizeof time, "%.2f", std::strtod(sig, nullptr));
    const std::string blanks(8, ' ');
    return "FRAME : " + number + blanks + "TIME : " + time + "ms " + blanks +
           "FRAME RATE : " + std::to_string(frameRate) + blanks + "SHUTTER : 1/" +
           std::to_string(shutter) + blanks + comment;
}

void TKavikII::DrawFrameInfo(int frame) {
    std::lock_guard lock(Bitmap.CanvasLock);
    // A font size of 0 or less in Settings keeps the bitmap's current size.
    Bitmap.FontSize = Settings.FSIZE > 0 ? Settings.FSIZE : Bitmap.FontSize;
    InfoText = FrameInfoText(frame, FrameRate, Shutter, Comment);
    QPainter painter(&Bitmap.Image);
    QFont font = painter.font();
    font.setPointSize(Bitmap.FontSize);
    painter.setFont(font);
    painter.setPen(Qt::white);
    // The baseline sits one ascent below y 10, so the text's top is near row 10.
    painter.drawText(10, 10 + QFontMetrics(font).ascent(), QString::fromStdString(InfoText));
}
