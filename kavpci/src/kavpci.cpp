// The vdr_* entry points: argument checks, library state, and the calls into the device.
#include "kavpci/kavpci.h"

#include <cctype>
#include <mutex>
#include <string>
#include <vector>

#include "device.h"
#include "format_file.h"
#include "raw_file.h"
#include "render.h"

namespace {

using namespace kavpci;

// Mask bit u is unit u, and it is passed to the device as board u.
constexpr int kUnits = 4;
constexpr int kWaitTimeoutMs = 2000; // a frame at the slowest rate, with room to spare
// Poll step of WaitIdle; the timeout is counted in these steps.
constexpr int kPollMs = 2;

// Per-unit render state: the balance settings and the lookup tables built from them, starting from
// a default balance.
struct UnitState {
    bool open = false;
    Balance balance;
    ChannelTables tables = BuildTables(Balance{});
};

// All library state sits in one function-local static, created on first use. Every entry point
// except vdr_rawFileInfo, vdr_errorText and vdr_lastErrorText takes its lock.
struct Library {
    std::recursive_mutex lock;
    bool open = false;
    SensorFormat format;
    Device device;
    UnitState units[kUnits];
};

Library& Lib() {
    static Library lib;
    return lib;
}

// Kept per thread, so concurrent callers each read the text of their own last failure.
thread_local std::string lastError;

// Stores the text and passes the code through, so callers can return the call's result directly.
int Fail(int code, std::string text) {
    lastError = std::move(text);
    return code;
}

// Lowest unit of a mask that names only open units, or a negative result.
int CheckMask(Library& lib, int mask) {
    if (!lib.open) return Fail(VDR_ERR_NOT_OPEN, "the library is not open");
    // Only masks 1..15 name units; zero, negative masks and higher bits are rejected.
    if (mask <= 0 || mask > 15) return Fail(VDR_ERR_BAD_MASK, "mask " + std::to_string(mask));
    for (int u = 0; u < kUnits; ++u)
        if ((mask & (1 << u)) && !lib.units[u].open)
            return Fail(VDR_ERR_BAD_MASK, "unit " + std::to_string(u + 1) + " is not open");
    // With units 1 and 2 open, mask 6 passes and 1 is returned.
    for (int u = 0; u < kUnits; ++u)
        if (mask & (1 << u)) return u;
    return VDR_ERR_BAD_MASK;
}

int CheckBuffer(Library& lib, int buffer) {
    // The range follows the current layout, so it changes with the video size.
    const int z = lib.device.BufferCount();
    if (buffer < 1 || buffer > z)
        return Fail(VDR_ERR_BAD_BUFFER,
                    "buffer " + std::to_string(buffer) + " outside 1.." + std::to_string(z));
    return VDR_OK;
}

// Finds the board mask (-DM) and the frame memory size (-IM, KiB) in an option text; the other
// options are the driver's and are checked by it.
bool ParseOptions(const std::string& s, int* boardMask, int* memoryKiB, std::string* error) {
    *boardMask = -1;
    *memoryKiB = 0;
    // Reads a decimal after an option. Spaces and tabs are skipped, at most nine digits are read
    // so the value fits an int, and the number must end at whitespace or at the end of the text,
    // so a tenth digit fails.
    auto value = [&](size_t at, int* out) {
        size_t i = at;
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
            ++i;
        const size_t b = i;
        long v = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - b < 9)
            v = v * 10 + (s[i++] - '0');
        if (i == b || (i < s.size() && s[i] != ' ' && s[i] != '\t')) return false;
        *out = static_cast<int>(v);
        return true;
    };
    for (size_t i = 0; i + 3 <= s.size(); ++i) {
        // An option counts only at the start or after whitespace, so a "-DM" inside another word
        // is ignored.
        if (s[i] != '-' || (i > 0 && s[i - 1] != ' ' && s[i - 1] != '\t')) continue;
        // The name must not run on into a letter or digit, so "-DM 3" is this option and "-DM3" is
        // not. A later -DM or -IM overwrites an earlier one.
        if (s.compare(i, 3, "-DM") == 0 &&
            (i + 3 == s.size() || !std::isalnum(static_cast<unsigned char>(s[i + 3])))) {
            if (!value(i + 3, boardMask) || *boardMask < 1 || *boardMask > 15) {
                *error = "-DM needs a board mask 1 to 15";
                return false;
            }
        } else if (s.compare(i, 3, "-IM") == 0 &&
                   (i + 3 == s.size() || !std::isalnum(static_cast<unsigned char>(s[i + 3])))) {
            if (!value(i + 3, memoryKiB)) {
                *error = "-IM needs a size in KiB";
                return false;
            }
        }
    }
    // boardMask is still -1 when no -DM was found.
    if (*boardMask < 0) {
        *error = "no -DM board mask";
        return false;
    }
    return true;
}

} // namespace

extern "C" {

int vdr_Vidoropen(const char* options, const char* driverOptions, const char* formatFile) {
    Library& lib = Lib();
    std::lock_guard g(lib.lock);
    if (lib.open) return Fail(VDR_ERR_ALREADY_OPEN, "the library is already open");
    int mask = 0, memoryKiB = 0;
    std::string error;
    // Both texts are joined with a space and passed whole to the driver; only -DM and -IM are read
    // here.
    std::string text = options ? options : "";
    if (driverOptions && *driverOptions) text += std::string(" ") + driverOptions;
    if (!ParseOptions(text, &mask, &memoryKiB, &error)) return Fail(VDR_ERR_OPTIONS, error);
    SensorFormat format;
    // The format is checked before the device is touched.
    if (!formatFile || !LoadFormatFile(formatFile, &format, &error))
        return Fail(VDR_ERR_FORMAT_FILE, formatFile ? error : "no format file");
    const int rc = lib.device.Open(mask, memoryKiB, text, format, &error);
    if (rc != VDR_OK) return Fail(rc, error);
    // A format whose frame does not fit the board's memory once would fail every snap.
    if (lib.device.BufferCount() < 1) {
        // The device is closed again, so a failed open holds no handle.
        lib.device.Close(&error);
        return Fail(VDR_ERR_FORMAT_FILE,
                    "format file \"" + std::string(formatFile) + "\": a frame of " +
                        std::to_string(format.width) + " x " + std::to_string(format.height) +
                        " leaves no room for one buffer in the board's frame memory");
    }
    lib.format = format;
    lib.open = true;
    // A unit becomes open exactly where the mask has its bit, with balance and tables back at
    // their defaults.
    for (int u = 0; u < kUnits; ++u) {
        lib.units[u] = UnitState{};
        lib.units[u].open = (mask & (1 << u)) != 0;
    }
    return VDR_OK;
}

int vdr_Vidorclose(void) {
    Library& lib = Lib();
    std::lock_guard g(lib.lock);
    // Closing what is closed is no error: start-up probes close after failed opens.
    if (!lib.open) return VDR_OK;
    std::string error;
    const int rc = lib.device.Close(&error);
    // The library counts as closed even when the device close failed; the failure is still
    // reported.
    lib.open = false;
    for (auto& u : lib.units)
        u = UnitState{};
    return rc == VDR_OK ? VDR_OK : Fail(rc, error);
}

int vdr_imageXdim(void) {
    Library& lib = Lib();
    std::lock_guard g(lib.lock);
    if (!lib.open) return Fail(VDR_ERR_NOT_OPEN, "the library is not open");
    // The current video size, which vdr_setVideoSize can make smaller than the format.
    return lib.device.Width();
}

int vdr_imageYdim(void) {
    Library& lib = Lib();
    std::lock_guard g(lib.lock);
    if (!lib.open) return Fail(VDR_ERR_NOT_OPEN, "the library is not open");
    return lib.device.Height();
}

int vdr_imageZdim(void) {
    Library& lib = Lib();
    std::lock_guard g(lib.lock);
    if (!lib.open) return Fail(VDR_ERR_NOT_OPEN, "the library is not open");
    // Number of buffers that fit on every open board at the current size.
    return lib.device.BufferCount();
}

int vdr_setVideoSize(int width, int storedWidth, int columnOffset, int height, int storedHeight,
                     int rowOffset, int mode) {
    Library& lib = Lib();
    std::lock_guard g(lib.lock);
    if (!lib.open) return Fail(VDR_ERR_NOT_OPEN, "the library is not open");
    if (mode != 1 || width != storedWidth || height != storedHeight)
        return Fail(VDR_ERR_UNSUPPORTED, "only mode 1 with stored size = source size");
    // The window must lie inside the format. With a format width of 648, width 640 at column 10
    // ends at 650 and is refused.
    if (width < 2 || height < 2 || columnOffset < 0 || rowOffset < 0 ||
        columnOffset + width > lib.format.width || rowOffset + height > lib.format.height)
        return Fail(VDR_ERR_BAD_ARGUMENT, "video size " + std::to_string(width) + " x " +
                                              std::to_string(height) + " at " +
                                              std::to_string(columnOffset) + ", " +
                                              std::to_string(rowOffset) + " leaves the sensor");
    std::string error;
    const int rc = lib.device.SetVideoSize(width, height, columnOffset, rowOffset, &error);
    return rc == VDR_OK ? VDR_OK : Fail(rc, error);
}

static int SetBalance(int mask, bool dark, int r, int g, int b, int tr, int tg, int tb,
                      double gamma) {
    Library& lib = Lib();
    std::lock_guard guard(lib.lock);
    const int unit = CheckMask(lib, mask);
    if (unit < 0) return unit;
    // The negated test also rejects NaN.
    if (!(gamma >= 0.0 && gamma <= 10.0)) return Fail(VDR_ERR_BAD_ARGUMENT, "gamma out of range");
    for (int u = 0; u < kUnits; ++u) {
        if (!(mask & (1 << u))) continue;
        // Only the dark or the bright half changes; the other half keeps its earlier values.
        Balance& bal = lib.units[u].balance;
        (dark ? bal.darkRef : bal.brightRef) = Triple{r, g, b};
        (dark ? bal.darkTarget : bal.brightTarget) = Triple{tr, tg, tb};
        // Gamma 0 selects 1.0.
        bal.gamma = gamma == 0.0 ? 1.0 : gamma;
        // The tables are rebuilt here, so the next render of this unit uses the new settings.
        lib.units[u].tables = BuildTables(bal);
    }
    return VDR_OK;
}

int vdr_setImageDarkBalance(int mask, int r, int g, int b, int tr, int tg, int tb, double gamma) {
    return SetBalance(mask, true, r, g, b, tr, tg, tb, gamma);
}

int vdr_setImageBrightBalance(int mask, int r, int g, int b, int tr, int tg, int tb, double gamma) {
    return SetBalance(mask, false, r, g, b, tr, tg, tb, gamma);
}

int vdr_renderStretchDIBits(int mask, int buffer, int left, int top, int right, int bottom,
                            int flags, VdrDeviceContext* dc, int x, int y, int width, int height,
                            int rop) {
    Library& lib = Lib();
    std::lock_guard guard(lib.lock);
    // Only the lowest unit of the mask is rendered.
    const int unit = CheckMask(lib, mask);
    if (unit < 0) return unit;
    // CheckBuffer has already set the error text.
    if (CheckBuffer(lib, buffer) != VDR_OK) return VDR_ERR_BAD_BUFFER;
    if (flags != 0 || rop != 0) return Fail(VDR_ERR_UNSUPPORTED, "flags and rop must be 0");
    if (!dc || !dc->bits || width <= 0 || height <= 0)
        return Fail(VDR_ERR_BAD_ARGUMENT, "no device context or empty target");
    RawImage image;
    image.pixels = lib.device.FramePointer(unit, buffer);
    image.width = lib.device.Width();
    image.height = lib.device.Height();
    // One byte per pixel with no padding, matching a frame of width times height bytes in the
    // device layout.
    image.stride = image.width;
    image.colour = lib.format.colour;
    // The board crop moves the Bayer cell when it starts on an odd column or row.
    image.phase = {(lib.format.phase.x + lib.device.ColumnOffset()) & 1,
                   (lib.format.phase.y + lib.device.RowOffset()) & 1};
    if (!image.pixels) return Fail(VDR_ERR_DEVICE, "frame memory is not mapped");
    Rect src;
    if (!ResolveSourceRect(left, top, right, bottom, image.width, image.height, &src))
        return Fail(VDR_ERR_BAD_ARGUMENT, "source rectangle outside the image");
    return Render(image, src, lib.units[unit].tables, *dc, x, y, width, height);
}

// Waits, without holding the library, until no board of the mask captures any more.
static int WaitIdle(Library& lib, int mask, const char* what) {
    // waited grows by the poll step each round, not by measured time. A wait that returns at once
    // because the event is set still counts 2 ms, so the limit is 1000 rounds.
    for (int waited = 0;; waited += kPollMs) {
        void* event;
        {
            // The lock is held only for the status check, so other calls, a close included, can
            // run between rounds.
            std::lock_guard guard(lib.lock);
            if (!lib.open) return Fail(VDR_ERR_NOT_OPEN, "the library was closed during a wait");
            const int busy = lib.device.Busy(mask);
            if (busy == 0) return VDR_OK;
            if (waited >= kWaitTimeoutMs) {
                std::string ignored;
                // Boards still busy at the timeout are told to stop, and the stop result is
                // ignored.
                lib.device.Stop(busy, &ignored);
                return Fail(VDR_ERR_TIMEOUT, std::string(what) + ": not done within " +
                                                 std::to_string(kWaitTimeoutMs) +
                                                 " ms (board mask " + std::to_string(busy) + ")");
            }
            event = lib.device.FrameEvent(busy);
        }
        // Other threads' calls, and in virtual time the thread that moves the clock, go on.
        Device::Wait(event, kPollMs);
    }
}

int vdr_goSnap(int mask, int buffer) {
    Library& lib = Lib();
    {
        std::lock_guard guard(lib.lock);
        const int unit = CheckMask(lib, mask);
        if (unit < 0) return unit;
        if (CheckBuffer(lib, buffer) != VDR_OK) return VDR_ERR_BAD_BUFFER;
        std::string error;
        // The snap is queued under the lock and waited for after the lock is released.
        const int rc = lib.device.StartSnap(mask, buffer, &error);
        if (rc != VDR_OK) return Fail(rc, error);
    }
    return WaitIdle(lib, mask, "snap");
}

int vdr_goLiveSeqTrig(int mask, int first, int last, int step, int startDelay, int cyclic, int r0,
                      int r1, int r2, int r3, int r4, int r5, int r6, int r7, int r8, int r9,
                      int r10, int r11, int triggerSource, int triggerEdge, int postTriggerFrames,
                      int s0, int s1, int s2, int s3, int s4, int s5) {
    Library& lib = Lib();
    std::lock_guard guard(lib.lock);
    const int unit = CheckMask(lib, mask);
    if (unit < 0) return unit;
    // Both ends must be valid buffers, and first must not exceed last.
    if (CheckBuffer(lib, first) != VDR_OK || CheckBuffer(lib, last) != VDR_OK)
        return VDR_ERR_BAD_BUFFER;
    if (last < first) return Fail(VDR_ERR_BAD_ARGUMENT, "last buffer before first");
    const int reserved =
        r0 | r1 | r2 | r3 | r4 | r5 | r6 | r7 | r8 | r9 | r10 | r11 | s0 | s1 | s2 | s3 | s4 | s5;
    // Only the one form that matches the fixed description StartSequence builds is accepted; any
    // other value is refused.
    if (step != 1 || startDelay != 0 || cyclic != 1 || triggerSource != 2 || triggerEdge != 1 ||
        reserved != 0)
        return Fail(VDR_ERR_UNSUPPORTED, "only the cyclic capture stopped by the trigger input");
    if (postTriggerFrames < 0) return Fail(VDR_ERR_BAD_ARGUMENT, "negative post-trigger count");
    std::string error;
    const int rc = lib.device.StartSequence(mask, first, last, postTriggerFrames, &error);
    // Returns once the sequence is queued, without waiting for the capture.
    return rc == VDR_OK ? VDR_OK : Fail(rc, error);
}

int vdr_goneLive(int mask, int state) {
    Library& lib = Lib();
    std::lock_guard guard(lib.lock);
    const int unit = CheckMask(lib, mask);
    // A bad mask or any state other than 0 reads as 0; only the mask check sets an error text.
    if (unit < 0 || state != 0) return 0;
    return lib.device.IsLive(unit) ? 1 : 0;
}

int vdr_getGPIn(int mask, int input) {
    Library& lib = Lib();
    std::lock_guard guard(lib.lock);
    const int unit = CheckMask(lib, mask);
    if (unit < 0) return unit;
    if (input != 0) return Fail(VDR_ERR_BAD_ARGUMENT, "only input 0");
    std::string error;
    const int rc = lib.device.InputLevel(unit, &error);
    // Any nonnegative result is the level of input 0.
    return rc >= 0 ? rc : Fail(rc, error);
}

int vdr_capturedBuffer(int mask) {
    Library& lib = Lib();
    std::lock_guard guard(lib.lock);
    const int unit = CheckMask(lib, mask);
    if (unit < 0) return unit;
    std::string error;
    const int rc = lib.device.CapturedBuffer(unit, &error);
    return rc >= 0 ? rc : Fail(rc, error);
}

int vdr_goUnLive(int mask) {
    Library& lib = Lib();
    {
        std::lock_guard guard(lib.lock);
        const int unit = CheckMask(lib, mask);
        if (unit < 0) return unit;
        std::string error;
        const int rc = lib.device.Stop(mask, &error);
        if (rc != VDR_OK) return Fail(rc, error);
    }
    // The frame in progress is finished first; the capture has stopped when this returns.
    return WaitIdle(lib, mask, "stop");
}

int vdr_serialConfigure(int mask, int port, double baud, int dataBits, int parity, int stopBits,
                        int flowControl, int r0, int r1) {
    Library& lib = Lib();
    std::lock_guard guard(lib.lock);
    const int unit = CheckMask(lib, mask);
    if (unit < 0) return unit;
    // The negated range test also rejects NaN.
    if (port != 0 || !(baud >= 300.0 && baud <= 115200.0) || dataBits != 8 || parity != 0 ||
        stopBits != 1 || flowControl != 0 || r0 != 0 || r1 != 0)
        return Fail(VDR_ERR_UNSUPPORTED, "serial: port 0, 300-115200 baud, 8N1, no flow control");
    std::string error;
    // Rounded to the nearest integer: 9600.4 gives 9600 and 9600.5 gives 9601.
    const int rc = lib.device.SerialConfigure(mask, static_cast<int>(baud + 0.5), &error);
    return rc == VDR_OK ? VDR_OK : Fail(rc, error);
}

int vdr_serialWrite(int mask, int port, const unsigned char* bytes, int count) {
    Library& lib = Lib();
    std::lock_guard guard(lib.lock);
    const int unit = CheckMask(lib, mask);
    if (unit < 0) return unit;
    // A count of zero is allowed without a buffer; the device then returns 0 without making a
    // request.
    if (port != 0 || count < 0 || (count > 0 && !bytes))
        return Fail(VDR_ERR_BAD_ARGUMENT, "serial write: port 0 and a buffer");
    std::string error;
    const int rc = lib.device.SerialWrite(unit, bytes, count, &error);
    return rc >= 0 ? rc : Fail(rc, error);
}

int vdr_serialRead(int mask, int port, unsigned char* buffer, int count) {
    Library& lib = Lib();
    std::lock_guard guard(lib.lock);
    const int unit = CheckMask(lib, mask);
    if (unit < 0) return unit;
    if (port != 0 || count < 0 || (count > 0 && !buffer))
        return Fail(VDR_ERR_BAD_ARGUMENT, "serial read: port 0 and a buffer");
    std::string error;
    const int rc = lib.device.SerialRead(unit, buffer, count, &error);
    return rc >= 0 ? rc : Fail(rc, error);
}

// Checks shared by raw file saving and loading; the result is the lowest unit of the mask. A unit
// that reports live capture is refused.
static int RawCheck(Library& lib, int mask, const char* path, int first, int last, int fileHandle,
                    int position, int sectorAlign, int options) {
    const int unit = CheckMask(lib, mask);
    if (unit < 0) return unit;
    if (!path || !*path) return Fail(VDR_ERR_BAD_ARGUMENT, "no file name");
    if (CheckBuffer(lib, first) != VDR_OK || CheckBuffer(lib, last) != VDR_OK)
        return VDR_ERR_BAD_BUFFER;
    // position counts from 1.
    if (last < first || position < 1) return Fail(VDR_ERR_BAD_ARGUMENT, "bad buffer range");
    if (fileHandle != 0 || sectorAlign != 0 || options != 0)
        return Fail(VDR_ERR_UNSUPPORTED, "file handle, alignment and options must be 0");
    if (lib.device.IsLive(unit)) return Fail(VDR_ERR_BUSY, "the unit is capturing");
    return unit;
}

int vdr_saveRawBuffers(int mask, const char* path, int first, int last, int fileHandle,
                       int position, int sectorAlign, int options) {
    Library& lib = Lib();
    std::lock_guard guard(lib.lock);
    const int unit =
        RawCheck(lib, mask, path, first, last, fileHandle, position, sectorAlign, options);
    if (unit < 0) return unit;
    std::vector<const uint8_t*> frames;
    // All pointers are collected before the file call, so an unmapped buffer fails before any file
    // work starts.
    for (int b = first; b <= last; ++b) {
        const uint8_t* p = lib.device.FramePointer(unit, b);
        if (!p) return Fail(VDR_ERR_DEVICE, "frame memory is not mapped");
        frames.push_back(p);
    }
    std::string error;
    const int rc =
        WriteRawFrames(path, lib.device.Width(), lib.device.Height(), position, frames, &error);
    return rc == VDR_OK ? VDR_OK : Fail(rc, error);
}

int vdr_loadRawBuffers(int mask, const char* path, int first, int last, int fileHandle,
                       int position, int sectorAlign, int options) {
    Library& lib = Lib();
    std::lock_guard guard(lib.lock);
    const int unit =
        RawCheck(lib, mask, path, first, last, fileHandle, position, sectorAlign, options);
    if (unit < 0) return unit;
    std::vector<uint8_t*> frames;
    // Collected the same way as for saving; loading writes into these buffers.
    for (int b = first; b <= last; ++b) {
        uint8_t* p = lib.device.FramePointer(unit, b);
        if (!p) return Fail(VDR_ERR_DEVICE, "frame memory is not mapped");
        frames.push_back(p);
    }
    std::string error;
    const int rc =
        ReadRawFrames(path, lib.device.Width(), lib.device.Height(), position, frames, &error);
    return rc == VDR_OK ? VDR_OK : Fail(rc, error);
}

int vdr_rawFileInfo(const char* path, int* width, int* height, int* positions) {
    // Needs neither an open library nor the lock, since it only reads the file header.
    if (!path || !*path || !width || !height || !positions)
        return Fail(VDR_ERR_BAD_ARGUMENT, "raw file info: a file name and three results");
    RawFileHeader h{};
    std::string error;
    const int rc = InspectRawFile(path, &h, &error);
    if (rc != VDR_OK) return Fail(rc, error);
    // Frame counts above the int range are refused before the narrowing cast.
    if (h.frames > 0x7FFFFFFFu) return Fail(VDR_ERR_FILE_FORMAT, "too many positions");
    *width = static_cast<int>(h.width);
    *height = static_cast<int>(h.height);
    *positions = static_cast<int>(h.frames);
    return VDR_OK;
}

const char* vdr_errorText(int code) {
    // Each code has a fixed text in static storage, so the returned pointer stays valid.
    switch (code) {
    case VDR_OK:
        return "no error";
    case VDR_ERR_NOT_OPEN:
        return "the capture library is not open";
    case VDR_ERR_BAD_MASK:
        return "the unit mask names no open unit";
    case VDR_ERR_BAD_BUFFER:
        return "buffer number out of range";
    case VDR_ERR_BAD_ARGUMENT:
        return "bad argument";
    case VDR_ERR_NO_DEVICE:
        return "the frame-grabber driver cannot be opened";
    case VDR_ERR_NO_BOARD:
        return "a board named by the mask is not present";
    case VDR_ERR_FORMAT_FILE:
        return "format file missing or invalid";
    case VDR_ERR_OPTIONS:
        return "option text not understood";
    case VDR_ERR_ALREADY_OPEN:
        return "the capture library is already open";
    case VDR_ERR_DEVICE:
        return "a device request failed";
    case VDR_ERR_UNSUPPORTED:
        return "not supported";
    case VDR_ERR_BUSY:
        return "the unit is capturing";
    case VDR_ERR_TIMEOUT:
        return "the board did not complete in time";
    case VDR_ERR_FILE_IO:
        return "raw buffer file cannot be read or written";
    case VDR_ERR_FILE_FORMAT:
        return "not a raw buffer file, or damaged";
    case VDR_ERR_FILE_SIZE:
        return "raw buffer file of another frame size";
    case VDR_ERR_FILE_RANGE:
        return "raw buffer file does not hold those positions";
    default:
        return "unknown error";
    }
}

const char* vdr_lastErrorText(void) {
    // Text of this thread's most recent failure. Successful calls leave it unchanged, and the
    // pointer stays valid until this thread's next failure.
    return lastError.c_str();
}

} // extern "C"
