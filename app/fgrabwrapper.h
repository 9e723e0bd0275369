// The camera object: one connected Kavik II head, its settings as last sent, its identity, its
// area of interest and the bitmap its frames are drawn into; plus the 24-bit bitmap and the
// colour adjustment that the drawing code shares.
#pragma once

#include <QImage>

#include <mutex>
#include <string>
#include <vector>

#include "kavpci/kavpci.h"

// ---- Imaging ----------------------------------------------------------------------------

// A 24-bit picture (QImage RGB888) with the lock that guards drawing into it from the
// frame-grab thread, and the font size used for annotations.
class TBitmap24 {
public:
    QImage Image{1, 1, QImage::Format_RGB888};
    std::recursive_mutex CanvasLock;
    int FontSize = 8;

    int Width() const { return Image.width(); }
    int Height() const { return Image.height(); }
    // New size; the picture is cleared to black. Sizes below 1 become 1.
    void SetSize(int width, int height);
    // The capture library's view of the pixels; valid until the next SetSize.
    VdrDeviceContext DC();
};

// Contrast -125 .. 125 and brightness -255 .. 255 applied in place; 0 and 0 change nothing.
// Contrast scales around mid-grey (x8 at 125, /8 at -125), brightness is added after it.
void AdjustBrightnessContrast(QImage& image, int contrast, int brightness);

// The columns of a board buffer that a picture of `width` columns shows. With cropRender (the
// AOI presets that cut 1024 or 768 columns from a wider AOI): columns 8-1032 for 1024, 1-769
// for 768, nothing for any other width. Without: the whole buffer (Left = Right = -1).
struct TCropWindow {
    bool Draw;
    int Left, Right;
};
TCropWindow CropWindow(bool cropRender, int width);
// The one way a frame reaches a picture: board buffer `buffer` of the unit(s) in mask, through
// CropWindow, stretched into `into` at 0, 0 to width x height, under its CanvasLock. Returns
// the library's result (0 when nothing was drawn).
int RenderBuffer(int mask, int buffer, bool cropRender, int width, int height, TBitmap24& into);

// ---- Memory segments --------------------------------------------------------------------

struct TMemSegment {
    int StartBuffer = 0;
    int EndBuffer = 0;
    int TriggerBuffer = 0;
    int TriggerDelay = 0;
    int MasterDelay = 0;
    int Analysed = 0; // 0 no recording, 1 analysed and not saved, 2 saved
    int FirstFrame = 0;
    int LastFrame = 0;
    int FirstBuffer = 0;
    int LastBuffer = 0;
};

// ---- Board state shared by all cameras ------------------------------------------------

extern bool BoardOpen;   // set by the first successful TKavikII::Open, kept for the run
extern int BoardLevel;   // boards found: 4, 3, 2, 1 (device mask 15, 7, 3, 1), 0 none
extern int FormatColour; // 0: opened with the monochrome format file, 1: colour
extern bool CropRender;  // set by the AOI presets that cut 1024 or 768 columns from a wider AOI

// The option texts tried in turn by the board open, and the level each one gives.
extern const char* const BoardOpenOptions[4];

// The head's sensor.
constexpr int SensorColumns = 1280;
constexpr int SensorRows = 1024;

// Read-backs of an area-of-interest register before a write counts as not confirmed.
constexpr int ConfirmTries = 20;

// ---- The camera ---------------------------------------------------------------------------

class TKavikII {
public:
    // Creation: settings DSHUT, DFPS, WBMode, SyncMode and CR; one memory segment.
    TKavikII();
    ~TKavikII();
    TKavikII(const TKavikII&) = delete;
    TKavikII& operator=(const TKavikII&) = delete;

    std::vector<TMemSegment> Segments;
    int CameraNumber = 1;
    int Timer1 = 0, Timer2 = 0;
    int AOILeft = 0, AOITop = 0, AOIRight = 0, AOIBottom = 0;
    int ImageWidth = 0, ImageHeight = 0;
    int TotalBuffers = 0;
    int FrameRate = 0;
    int Shutter = 0;
    std::string ModelInfo, ProductID, SerialNumber;
    int Version = 0;
    int Temperature = 0;
    int SyncMode = 0;
    bool Connected = false;
    bool LowLight = false;
    int BufferCount = 0;
    int CurrentBuffer = 1;
    // Playback: the frame shown (trigger frame = 0), the slider's range after binding and the
    // marks that choose the range to save.
    int CurrentFrame = 0;
    int RangeBegin = 0, RangeEnd = 0;
    int MarkIn = 0, MarkOut = 0;
    std::string LastError;
    TBitmap24 Bitmap;
    TBitmap24 SaveBitmap;
    int WBMode = 0;
    std::string FormatDir;
    bool Mono = false;
    int RectTop = 0, RectLeft = 0;
    int RowOffset = 0;
    int Brightness = 0, Contrast = 0;
    std::string Comment;
    // Set by the save progress window's "Cancel Save"; a save clears it when it starts and
    // reads it after every frame.
    bool CancelSave = false;
    int SizeMode = 0;
    void* ImageCanvas = nullptr; // the main window's image canvas, set after a successful open
    int CutRes = 0;
    double Gamma = 1.8;
    int GainIndex = 0;
    int UserR = 0, UserG = 0, UserB = 0;
    std::string InfoText;

    int UnitMask() const { return 1 << (CameraNumber - 1); }

    int Open();
    bool ProbeHead();
    int ReadStatus();
    int ReadGeometry();
    int ApplyVideoSize();
    int ApplyTimers();
    int RowsForRate() const;
    // The three below return 0, or -1 when the head did not confirm an AOI register (message
    // shown, LastError set); the steps before that point stay done.
    int ApplySizeMode();
    int SetAOI(int width, int height);
    int SetAOIRect(int top, int left, int right, int bottom);
    int SetGain(int step);
    int ResetGain();
    int SetOutputMode(int code);
    int SetSyncMode(int setting);
    int Snap(int buffer);
    int Render(int buffer);
    // The area (left, top, width x height, inside the picture) of buffer `buffer` as Render
    // would show it, drawn without the rest of the picture: for tools that read a few pixels of
    // many frames.
    int RenderArea(int buffer, int left, int top, int width, int height, QImage& out) const;
    int ApplyColourBalance();
    void DrawFrameInfo(int frame);

    // Register queries of the head.
    int ReadTimer1();
    int ReadTimer2();
    int ReadTemperature();
    int ReadModelInfo();
    int ReadProductID();
    int ReadSerialNumber();
    int ReadVersion();
    int ReadSyncMode();
    int ReadRegister(int reg);
    int WriteRegister(int reg, int value);

    // Pure parts, for the operations above and their tests.
    struct TimerValues {
        int Timer1, Timer2;
    };
    static TimerValues ComputeTimers(int frameRate, int shutter, bool lowLight);
    static int ComputeRowsForRate(int frameRate, int beta, int sizeMode, int cutRes);
    struct Balance {
        int ref[3], target[3];
    };
    static Balance WhiteBalance(int wbMode, bool mono, int userR, int userG, int userB);
    // Register values of a centred AOI and of a placed one (left is the column start).
    struct AOIPlan {
        int left, width, top, height;
    };
    static AOIPlan PlanAOI(int width, int height);
    static AOIPlan PlanAOIRect(int top, int left, int right, int bottom, int rowOffset);
    static std::string FrameInfoText(int frame, int frameRate, int shutter,
                                     const std::string& comment);

private:
    // Writes an AOI register and reads it back until it holds the value, at most ConfirmTries
    // times; false (message shown) when it never does.
    bool ConfirmedWrite(int reg, int value);
    void ResizeBitmap();
};

// Nearest integer, halves to the even neighbour.
int RoundHalfEven(double value);
