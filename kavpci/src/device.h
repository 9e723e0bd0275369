// The driver as the library sees it: the device handle, the unit contexts, the mapped frame
// memory, and one method per kind of device request. Geometry and buffer numbers are checked
// by the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "format_file.h"

namespace kavpci {

class Device {
public:
    Device();
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Opens the device and, with the driver option text `options`, the boards of `boardMask`
    // (bit k = board k = unit k).
    int Open(int boardMask, int memoryKiB, const std::string& options, const SensorFormat& format,
             std::string* error);
    int Close(std::string* error);

    int Width() const { return width_; }
    int Height() const { return height_; }
    int ColumnOffset() const { return columnOffset_; }
    int RowOffset() const { return rowOffset_; }
    int BufferCount() const;
    int SetVideoSize(int width, int height, int columnOffset, int rowOffset, std::string* error);

    // Start of buffer `buffer` (1-based) of a unit in this process, or nullptr.
    uint8_t* FramePointer(int unit, int buffer);

    // Queues one frame into `buffer` of every board in the mask and returns at once.
    int StartSnap(int mask, int buffer, std::string* error);
    // Boards of the mask still capturing (bit per board).
    int Busy(int mask);
    // An event that is set when a frame of a board in the mask has been stored; waiting on it
    // with a timeout also lets time pass.
    void* FrameEvent(int mask);
    // Waits at most `ms` for an event from FrameEvent.
    static void Wait(void* event, int ms);
    int StartSequence(int mask, int first, int last, int postTriggerFrames, std::string* error);
    int Stop(int mask, std::string* error);
    bool IsLive(int unit);
    int InputLevel(int unit, std::string* error);
    int CapturedBuffer(int unit, std::string* error);

    int SerialConfigure(int mask, int baud, std::string* error);
    int SerialWrite(int unit, const uint8_t* bytes, int count, std::string* error);
    int SerialRead(int unit, uint8_t* buffer, int count, std::string* error);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int width_ = 0;
    int height_ = 0;
    int columnOffset_ = 0;
    int rowOffset_ = 0;
};

} // namespace kavpci
