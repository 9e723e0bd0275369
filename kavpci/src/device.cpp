/*
 * Talks to the frame-grabber driver through a device handle. Every operation is one or more
 * control requests whose code combines the unit, a category and an entry index, and SetParams
 * sends the board mask and small arguments just before the call that reads them. Open opens the
 * handle and the boards of the mask, records each board's frame memory blocks with their addresses
 * in this process, binds one frame-stored event per board, and then lays out the buffer ring
 * through SetVideoSize. Snap and sequence requests carry a capture description filled from the
 * lowest board's layout. Close undoes all of this and is also the cleanup path of each failed
 * Open.
 */
#include "device.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kavpci/kavpci.h"
#include "nt/user.h"
#include "vidordrv/layouts.h"

namespace kavpci {

namespace drv = vidordrv;

namespace {

// Boards, and so board mask bits, are numbered 0 to 3; the Impl board array and every mask loop
// here use this bound.
constexpr int kBoards = 4;
constexpr uint32_t kStampBytes = 32; // per buffer, kept by the driver at the top of the share

// The result is kept to 22 bits. 9600 baud gives 153600 and 115200 baud gives 1843200, both well
// inside that range.
uint32_t ClockWordForBaud(int baud) {
    // The board's serial clock runs at sixteen times the bit rate.
    return static_cast<uint32_t>(baud * 16) & 0x3FFFFF;
}

} // namespace

// Per-device state behind the public class: the driver handle and unit, the mask of opened boards,
// and for each board its frame memory blocks, buffer layout and frame event.
struct Device::Impl {
    nt::HANDLE handle = nt::INVALID_HANDLE_VALUE;
    nt::HANDLE sleeper = nullptr; // never set: waiting on it passes time
    // Unit number that Control encodes into every request code.
    uint32_t unit = 0;
    // Mask given to Open. Close uses it to stop and close exactly those boards, and zero means
    // there is nothing to close.
    int boardMask = 0;
    SensorFormat format;

    // One contiguous piece of a board's frame memory: its offset within the board's memory, its
    // length, and where it is mapped in this process.
    struct Block {
        uint32_t start = 0, length = 0;
        uint8_t* user = nullptr;
    };
    struct Board {
        bool open = false;
        std::vector<Block> blocks;
        // Buffer b (1-based) at base + (b - 1) * stride, all inside one block. The stride is
        // the frame rounded up to 64 bytes: boards read the low 6 bits of a transfer address as
        // flags, so every buffer starts on such a boundary.
        uint32_t base = 0;
        // Bytes of one frame: width times height at one byte per pixel.
        uint32_t frameBytes = 0;
        uint32_t stride = 0;
        // Number of buffers that fit, set by Layout. FramePointer and BufferCount treat buffers
        // 1..count as valid.
        int count = 0;
        nt::HANDLE frameStored = nullptr; // set when a captured frame is in memory
        // Frame memory offset of a 1-based buffer. With base 0 and stride 320, buffer 3 lies at
        // 640.
        uint32_t Offset(int buffer) const {
            return base + static_cast<uint32_t>(buffer - 1) * stride;
        }
    } boards[kBoards];

    // --- request helpers -------------------------------------------------------------

    bool Control(uint32_t category, uint32_t index, void* in, uint32_t inLen, void* out,
                 uint32_t outLen) {
        // Only the success of the request itself is returned, not the entry's result.
        nt::DWORD returned = 0;
        return nt::DeviceIoControl(handle, drv::MakeRequestCode(unit, category, index), in, inLen,
                                   out, outLen, &returned, nullptr) != 0;
    }
    // Sends up to four parameter words as a request of their own, for the entry called next to
    // read. For that reason every WriteCall and ReadCall in this file comes right after a
    // SetParams that names the board mask.
    bool SetParams(uint32_t p0, uint32_t p1 = 0, uint32_t p2 = 0, uint32_t p3 = 0) {
        drv::CallParams p{{p0, p1, p2, p3}};
        return Control(drv::kCatSetParams, 0, &p, sizeof p, nullptr, 0);
    }
    // Category 5: the entry takes `buffer`; returns the entry's result (or kErrArgument when
    // the request itself failed).
    int32_t WriteCall(uint32_t index, const void* buffer, uint32_t length) {
        int32_t result = drv::kErrArgument;
        // The input travels through a local copy, so a null buffer with length zero gives an empty
        // request body.
        std::vector<uint8_t> copy(static_cast<const uint8_t*>(buffer),
                                  static_cast<const uint8_t*>(buffer) + length);
        if (!Control(drv::kCatWriteCall, index, copy.data(), length, &result, sizeof result))
            return drv::kErrArgument;
        return result;
    }
    // Category 2: the entry fills `buffer`; the result comes from category 3.
    int32_t ReadCall(uint32_t index, void* buffer, uint32_t length) {
        if (!Control(drv::kCatReadCall, index, nullptr, 0, buffer, length))
            return drv::kErrArgument;
        int32_t result = drv::kErrArgument;
        // The entry's result is fetched by a second request, after the read has filled the
        // caller's buffer.
        if (!Control(drv::kCatLastResult, 0, nullptr, 0, &result, sizeof result))
            return drv::kErrArgument;
        return result;
    }
    // Carries the board mask and up to two arguments in one request and returns the entry's result
    // directly. A failed request is reported as kErrArgument.
    int32_t Direct(uint32_t index, uint32_t mask, uint32_t a1 = 0, uint32_t a2 = 0) {
        drv::DirectCall call{mask, {a1, a2, 0, 0, 0}};
        int32_t result = drv::kErrArgument;
        if (!Control(drv::kCatDirectCall, index, &call, sizeof call, &result, sizeof result))
            return drv::kErrArgument;
        return result;
    }
    // The unit's first recorded error (zero record when none).
    drv::ErrorRecord LastError() {
        drv::ErrorRecord rec{};
        // The error record is read for the whole opened mask, not for one board.
        SetParams(static_cast<uint32_t>(boardMask));
        // Only a read result of 1 counts as a valid record; any other result, request failure
        // included, yields the zeroed record.
        if (ReadCall(drv::kIdxErrorRecord, &rec, sizeof rec) != 1) rec = {};
        return rec;
    }
    uint32_t LastErrorCode() { return drv::ErrorCode(LastError()); }
    // The error code costs two more requests. Any text longer than 159 characters is cut off.
    std::string Failure(const std::string& what, int32_t result) {
        char text[160];
        std::snprintf(text, sizeof text, "%s: driver result %d, error code 0x%X", what.c_str(),
                      result, LastErrorCode());
        return text;
    }

    // Maps a board memory offset to a pointer by finding the block whose range holds it. An offset
    // past the last block, or one inside an unmapped block, gives nullptr; the block is chosen by
    // the offset alone.
    uint8_t* Address(int board, uint32_t offset) {
        for (const Block& b : boards[board].blocks)
            if (offset >= b.start && offset - b.start < b.length && b.user)
                return b.user + (offset - b.start);
        return nullptr;
    }

    // Buffers of `frameBytes` one after another in the largest block of the share, keeping the
    // driver's stamp records (32 bytes per buffer at the top of the last block) free.
    static void Layout(Board& board, uint32_t frameBytes) {
        board.frameBytes = frameBytes;
        // A 100 x 3 frame of 300 bytes gives (300 + 63) / 64 * 64 = 320. The sum is formed in 64
        // bits, so a frame near the 32-bit limit cannot wrap before the division.
        board.stride = static_cast<uint32_t>((uint64_t{frameBytes} + 63) / 64 * 64);
        board.count = 0;
        board.base = 0;
        // The largest block wins. On a tie the earlier block stays, because only a strictly longer
        // block replaces it.
        size_t best = 0;
        for (size_t i = 1; i < board.blocks.size(); ++i)
            if (board.blocks[i].length > board.blocks[best].length) best = i;
        // With no blocks or an empty frame, count and base stay zero, so the board offers no
        // buffers.
        if (board.blocks.empty() || frameBytes == 0) return;
        const Block& b = board.blocks[best];
        // The driver's stamps sit at the top of the last block, so only that block loses space to
        // them.
        const bool last = best + 1 == board.blocks.size();
        // n frames need n * stride, plus 32 * (n + 1) for the stamps when in the last block
        const uint64_t per = uint64_t{board.stride} + (last ? kStampBytes : 0);
        const uint64_t avail =
            b.length > (last ? kStampBytes : 0) ? b.length - (last ? kStampBytes : 0) : 0;
        board.base = b.start;
        // Worked case: stride 320 in a last block of 4096 bytes gives per = 352 and avail = 4064,
        // so 11 buffers. The count is clamped to the int range.
        board.count = static_cast<int>(std::min<uint64_t>(avail / per, 0x7FFFFFFF));
    }
};

Device::Device() : impl_(new Impl) {}
// Closes only when still open, and discards the error text.
Device::~Device() {
    std::string ignored;
    if (impl_->handle != nt::INVALID_HANDLE_VALUE) Close(&ignored);
}

int Device::Open(int boardMask, int memoryKiB, const std::string& options,
                 const SensorFormat& format, std::string* error) {
    Impl& d = *impl_;
    // Share mode 0 asks for exclusive access to the driver's device.
    d.handle = nt::CreateFileA(drv::kUserDeviceName, nt::GENERIC_READ | nt::GENERIC_WRITE, 0,
                               nullptr, nt::OPEN_EXISTING, 0, nullptr);
    if (d.handle == nt::INVALID_HANDLE_VALUE) {
        *error = "the frame-grabber device " + std::string(drv::kUserDeviceName) +
                 " cannot be opened (error " + std::to_string(nt::GetLastError()) + ")";
        return VDR_ERR_NO_DEVICE;
    }
    // Manual-reset event created unsignalled. FrameEvent hands it out when no board of a mask has
    // a frame event.
    d.sleeper = nt::CreateEventA(nullptr, 1, 0, nullptr);
    // Opening the device made the first free unit; a single client gets unit 0.
    d.unit = 0;
    d.boardMask = boardMask;
    d.format = format;
    (void)memoryKiB; // frame memory is reserved by the driver at load; -IM travels in `options`

    std::string text = options;
    // Parameters for the open entry: the full board mask and zero.
    if (!d.SetParams(static_cast<uint32_t>(boardMask), 0)) {
        *error = "the driver refused the request";
        Close(error);
        return VDR_ERR_DEVICE;
    }
    // The option text goes to the driver with its terminating NUL, hence size + 1.
    const int32_t rc =
        d.WriteCall(drv::kIdxOpenBoards, text.c_str(), static_cast<uint32_t>(text.size() + 1));
    if (rc != 0) {
        // The record is read before Close, because Close clears boardMask, and LastError sends
        // boardMask as its parameter.
        const drv::ErrorRecord rec = d.LastError();
        const uint32_t code = drv::ErrorCode(rec);
        *error = "opening the boards with \"" + options + "\" failed (driver error code " +
                 std::to_string(code) + ", sub-value " + std::to_string(rec.subValue) + ")";
        std::string ignored;
        Close(&ignored);
        // Code 0 maps to bad options, codes 5 and 32 to a missing board, and any other code to a
        // device failure.
        return code == 0                 ? VDR_ERR_OPTIONS
               : code == 5 || code == 32 ? VDR_ERR_NO_BOARD
                                         : VDR_ERR_DEVICE;
    }
    // Each board of the mask is queried on its own. Its information gives the block lengths, and
    // each block's offset is the sum of the lengths before it.
    for (int k = 0; k < kBoards; ++k) {
        if (!(boardMask & (1 << k))) continue;
        auto& board = d.boards[k];
        drv::BoardInformation info{};
        d.SetParams(1u << k);
        // For this entry a zero result is success. A board that reports no blocks is treated as
        // absent.
        if (d.ReadCall(drv::kIdxBoardInformation, &info, sizeof info) != 0 ||
            info.blockCount == 0) {
            *error = d.Failure("board " + std::to_string(k) + " information", -1);
            std::string ignored;
            Close(&ignored);
            return VDR_ERR_NO_BOARD;
        }
        uint32_t start = 0;
        // At most 256 blocks are taken from the information record.
        for (uint32_t i = 0; i < info.blockCount && i < 256; ++i) {
            Impl::Block b{start, info.blockLength[i], nullptr};
            drv::FrameMemoryAddress where{};
            d.SetParams(1u << k, start);
            // A block counts as mapped only if the address entry succeeds and the mapping reaches
            // at least the block's length from its start; otherwise Open fails and closes.
            if (d.ReadCall(drv::kIdxFrameMemoryAddress, &where, sizeof where) == 0 &&
                where.bytesLeft >= b.length)
                b.user = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(where.userAddress));
            if (!b.user) {
                *error = d.Failure("frame memory of board " + std::to_string(k) +
                                       " is not mapped into the process",
                                   -20);
                std::string ignored;
                Close(&ignored);
                return VDR_ERR_DEVICE;
            }
            board.blocks.push_back(b);
            // Lengths of 4096 and 8192 give starts of 0 and 4096.
            start += b.length;
        }
        // The field event of the board: a frame has been stored.
        const uint32_t number = 0x100u + (d.unit << 4) + static_cast<uint32_t>(k);
        d.SetParams(1u << k, drv::kEvField);
        // If binding fails, or the event cannot be opened, the board still opens without a frame
        // event, and waits fall back to the sleeper.
        if (d.WriteCall(drv::kIdxEventBinding, &number, sizeof number) == 0) {
            char name[64];
            std::snprintf(name, sizeof name, "%s%X", drv::kUserEventPrefix, number);
            board.frameStored = nt::OpenEventA(0x1F0003, 0, name);
        }
        board.open = true;
    }
    // The ring is laid out for the full sensor at offset 0, and Open returns SetVideoSize's
    // result.
    return SetVideoSize(format.width, format.height, 0, 0, error);
}

int Device::Close(std::string* error) {
    Impl& d = *impl_;
    // A second Close, or a Close after a failed CreateFile, returns VDR_OK without any request.
    if (d.handle == nt::INVALID_HANDLE_VALUE) return VDR_OK;
    int rc = VDR_OK;
    if (d.boardMask) {
        // Any capture is stopped before the boards are closed. The stop result is not checked.
        d.SetParams(static_cast<uint32_t>(d.boardMask), 0);
        d.WriteCall(drv::kIdxStopOrReinit, nullptr, 0);
        d.SetParams(static_cast<uint32_t>(d.boardMask));
        if (d.WriteCall(drv::kIdxCloseBoards, nullptr, 0) != 0) {
            *error = "closing the boards failed";
            rc = VDR_ERR_DEVICE;
        }
    }
    // Frame events are closed and each board is reset to its defaults, dropping blocks and layout,
    // even when closing the boards failed.
    for (auto& b : d.boards) {
        if (b.frameStored) nt::CloseHandle(b.frameStored);
        b = Impl::Board{};
    }
    nt::CloseHandle(d.handle);
    d.handle = nt::INVALID_HANDLE_VALUE;
    if (d.sleeper) nt::CloseHandle(d.sleeper);
    d.sleeper = nullptr;
    d.boardMask = 0;
    // Width and Height read zero until the next Open.
    width_ = height_ = columnOffset_ = rowOffset_ = 0;
    return rc;
}

int Device::BufferCount() const {
    // -1 marks that no open board has been seen yet. Counts of 11 and 9 give 9, and with no open
    // board the result is 0.
    int count = -1;
    for (const auto& b : impl_->boards)
        if (b.open) count = count < 0 ? b.count : std::min(count, b.count);
    return std::max(count, 0);
}

int Device::SetVideoSize(int width, int height, int columnOffset, int rowOffset,
                         std::string* error) {
    Impl& d = *impl_;
    // Refused while any open board reports a positive capture state. Each board's bit comes from
    // its index in the array.
    for (const auto& b : d.boards)
        if (b.open &&
            d.Direct(drv::kDirCaptureStatus, 1u << (&b - d.boards), drv::kCsCaptureState) > 0) {
            *error = "cannot change the video size while capturing";
            return VDR_ERR_BUSY;
        }
    // The offsets do not change the frame size: only width times height bytes are laid out.
    const uint32_t frameBytes = static_cast<uint32_t>(width) * static_cast<uint32_t>(height);
    for (auto& b : d.boards)
        if (b.open) Impl::Layout(b, frameBytes);
    width_ = width;
    height_ = height;
    columnOffset_ = columnOffset;
    rowOffset_ = rowOffset;
    return VDR_OK;
}

uint8_t* Device::FramePointer(int unit, int buffer) {
    Impl& d = *impl_;
    // Here unit is a board index 0..3. A buffer outside 1..count, or a board that is not open,
    // gives nullptr.
    if (unit < 0 || unit >= kBoards || !d.boards[unit].open || buffer < 1 ||
        buffer > d.boards[unit].count)
        return nullptr;
    return d.Address(unit, d.boards[unit].Offset(buffer));
}

namespace {

// The board's capture window: first column or line in the low half, the count in the high.
uint32_t WindowWord(int first, int count) {
    // First 4 with count 640 gives 0x02800004.
    return static_cast<uint32_t>(first) | static_cast<uint32_t>(count) << 16;
}

// One capture format: the buffer ring (first offset, distance, bytes per frame), the capture
// window and the transfer address of one buffer, as a frame memory offset the driver
// translates.
void FillFormat(drv::CaptureFormat& f, const Device& device, uint32_t base, uint32_t stride,
                uint32_t frameBytes, int buffer) {
    // Cleared first, so every word not set below is zero.
    f = {};
    f.dw[drv::kCfRingBase] = base;
    f.dw[drv::kCfRingStep] = stride;
    f.dw[drv::kCfFrameBytes] = frameBytes;
    f.dw[drv::kCfWindowColumns] = WindowWord(device.ColumnOffset(), device.Width());
    f.dw[drv::kCfWindowRows] = WindowWord(device.RowOffset(), device.Height());
    // Same formula as Board::Offset, so the transfer address matches what FramePointer reads.
    f.dw[drv::kCfAddresses] = base + static_cast<uint32_t>(buffer - 1) * stride;
    f.dw[drv::kCfTranslateFlags] = 1;
    f.dw[drv::kCfCheck] = 0;
    f.dw[drv::kCfRecordWord2] = static_cast<uint32_t>(buffer);
}

} // namespace

int Device::StartSnap(int mask, int buffer, std::string* error) {
    Impl& d = *impl_;
    // The lowest board's layout is used for the whole mask. The mask must be nonzero, since ctz of
    // zero is undefined.
    const int first = __builtin_ctz(static_cast<unsigned>(mask));
    drv::CaptureDescription desc{};
    FillFormat(desc.set[0], *this, d.boards[first].base, d.boards[first].stride,
               d.boards[first].frameBytes, buffer);
    desc.Param(drv::kCdRecordWord0) = 1;
    // Frame events are reset before the snap is queued, so a later wait is woken only by this
    // frame.
    for (int k = 0; k < kBoards; ++k)
        if ((mask & (1 << k)) && d.boards[k].frameStored) nt::ResetEvent(d.boards[k].frameStored);
    d.SetParams(static_cast<uint32_t>(mask), 0, 1);
    const int32_t rc = d.WriteCall(drv::kIdxSnap, &desc, sizeof desc);
    if (rc != 0) {
        *error = d.Failure("snap", rc);
        // A board-busy result from the driver becomes VDR_ERR_BUSY; every other result is a device
        // error.
        return rc == drv::kErrBoardBusy ? VDR_ERR_BUSY : VDR_ERR_DEVICE;
    }
    return VDR_OK;
}

// Each board of the mask is queried on its own. Any nonzero status, negative results included,
// marks that board busy.
int Device::Busy(int mask) {
    int busy = 0;
    for (int k = 0; k < kBoards; ++k)
        if ((mask & (1 << k)) &&
            impl_->Direct(drv::kDirCaptureStatus, 1u << k, drv::kCsCaptureState) != 0)
            busy |= 1 << k;
    return busy;
}

void Device::Wait(void* event, int ms) {
    // A null event returns at once, without waiting.
    if (event) nt::WaitForSingleObject(event, static_cast<nt::DWORD>(ms));
}

// Returns the frame event of the lowest board in the mask that has one. Otherwise it returns the
// sleeper, which is null if its creation failed.
void* Device::FrameEvent(int mask) {
    Impl& d = *impl_;
    for (int k = 0; k < kBoards; ++k)
        if ((mask & (1 << k)) && d.boards[k].frameStored) return d.boards[k].frameStored;
    return d.sleeper;
}

int Device::StartSequence(int mask, int first, int last, int postTriggerFrames,
                          std::string* error) {
    Impl& d = *impl_;
    const int lowest = __builtin_ctz(static_cast<unsigned>(mask));
    drv::CaptureDescription desc{};
    FillFormat(desc.set[0], *this, d.boards[lowest].base, d.boards[lowest].stride,
               d.boards[lowest].frameBytes, first);
    desc.Param(drv::kCdStartAtOnce) = 2;
    desc.Param(drv::kCdRecordWord0) = 1;
    // The sequence runs over buffers first..last of each board in the mask.
    desc.Param(drv::kCdSeqStart) = static_cast<uint32_t>(first);
    desc.Param(drv::kCdSeqEnd) = static_cast<uint32_t>(last);
    desc.Param(drv::kCdFrameCount) = 0; // no frame limit: cyclic until the trigger
    desc.Param(drv::kCdSeqStep) = 1;
    desc.Param(drv::kCdSeqPeriod) = 1;
    desc.Param(drv::kCdTriggerSource) = 1; // general input 0
    desc.Param(drv::kCdTriggerMode) = 1;   // any change from the present level
    desc.Param(drv::kCdTriggerCountdown) = static_cast<uint32_t>(postTriggerFrames);
    d.SetParams(static_cast<uint32_t>(mask), 0);
    const int32_t rc = d.WriteCall(drv::kIdxSequence, &desc, sizeof desc);
    if (rc != 0) {
        *error = d.Failure("sequence capture", rc);
        return rc == drv::kErrBoardBusy ? VDR_ERR_BUSY : VDR_ERR_DEVICE;
    }
    return VDR_OK;
}

int Device::Stop(int mask, std::string* error) {
    Impl& d = *impl_;
    d.SetParams(static_cast<uint32_t>(mask), 0);
    // Same entry that Close uses before closing the boards.
    const int32_t rc = d.WriteCall(drv::kIdxStopOrReinit, nullptr, 0);
    if (rc != 0) {
        *error = d.Failure("stop", rc);
        return VDR_ERR_DEVICE;
    }
    return VDR_OK;
}

bool Device::IsLive(int unit) {
    // True only for a positive capture state, so a failed request reads as not live.
    return impl_->Direct(drv::kDirCaptureStatus, 1u << unit, drv::kCsCaptureState) > 0;
}

int Device::InputLevel(int unit, std::string* error) {
    const int32_t bits = impl_->Direct(drv::kDirInputRead, 1u << unit, 0);
    if (bits < 0) {
        *error = impl_->Failure("general input", bits);
        return VDR_ERR_DEVICE;
    }
    // Only input 0, the lowest bit, is reported.
    return bits & 1;
}

int Device::CapturedBuffer(int unit, std::string* error) {
    const int32_t n = impl_->Direct(drv::kDirCaptureStatus, 1u << unit, drv::kCsLastCapturedBuffer);
    if (n < 0) {
        *error = impl_->Failure("captured buffer", n);
        return VDR_ERR_DEVICE;
    }
    return n;
}

int Device::SerialConfigure(int mask, int baud, std::string* error) {
    Impl& d = *impl_;
    // Boards are configured one by one. The loop stops at the first failure, and boards configured
    // before it stay configured.
    for (int k = 0; k < kBoards; ++k) {
        if (!(mask & (1 << k))) continue;
        const uint32_t block[2] = {0, ClockWordForBaud(baud)}; // 8 data bits, no parity, 1 stop
        d.SetParams(1u << k, drv::kChanUart, drv::kChanConfigure);
        const int32_t rc = d.WriteCall(drv::kIdxChannel, block, sizeof block);
        if (rc != 0) {
            *error = d.Failure("serial configuration of board " + std::to_string(k), rc);
            return VDR_ERR_DEVICE;
        }
    }
    return VDR_OK;
}

int Device::SerialWrite(int unit, const uint8_t* bytes, int count, std::string* error) {
    // An empty write makes no request and returns 0.
    if (count == 0) return 0;
    Impl& d = *impl_;
    d.SetParams(1u << unit, drv::kChanUart, drv::kChanTransmit);
    const int32_t rc = d.WriteCall(drv::kIdxChannel, bytes, static_cast<uint32_t>(count));
    if (rc < 0) {
        *error = d.Failure("serial write", rc);
        return VDR_ERR_DEVICE;
    }
    // A nonnegative result from the channel entry is passed to the caller unchanged.
    return rc;
}

int Device::SerialRead(int unit, uint8_t* buffer, int count, std::string* error) {
    if (count == 0) return 0;
    Impl& d = *impl_;
    // Reading goes through a temporary buffer. A result above count is refused, so the copy never
    // runs past the caller's buffer.
    std::vector<uint8_t> in(static_cast<size_t>(count));
    d.SetParams(1u << unit, drv::kChanUart, drv::kChanReceive);
    const int32_t rc = d.ReadCall(drv::kIdxChannel, in.data(), static_cast<uint32_t>(count));
    if (rc < 0 || rc > count) {
        *error = d.Failure("serial read", rc);
        return VDR_ERR_DEVICE;
    }
    std::memcpy(buffer, in.data(), static_cast<size_t>(rc));
    return rc;
}

} // namespace kavpci
