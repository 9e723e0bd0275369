// A Kavik II camera head: a small register machine on a 9600-baud 8N1 serial line, and a
// 1280 x 1024 8-bit sensor (Bayer RGGB when colour) that exposes frames at the period its
// timers set (timer 1 exposure + timer 2 rest, microseconds).
//
// Serial frames, host to head: 02, register, length byte (0x80 + n for a read of n bytes,
// n = 1..3 for a write of n data bytes), the data least significant first, the check byte
// (XOR of register, length byte and data), 03. Only complete frames with a correct check byte
// are acted on; a gap of more than 20 ms between bytes abandons a partial frame.
// Reply to a read, head to host (1 ms after the frame): 02, register, 0x80 + n, 06, n data
// bytes (numbers least significant first; texts zero-padded), check byte (XOR of bytes 1 to
// 3 + n), 03. Writes get no reply.
//
// Registers: 02 model text, 03 product ID, 04 serial number (texts, 15 bytes), 05 version
// (24 bits), 70 temperature, A0 head mode (0 master, 5 slave, 8 master with sVGA), A5 gain
// step 0..3, A6 timer 1, A7 timer 2, A8 AOI top, A9 AOI left, AA AOI height, AB AOI width,
// AC sync output. Unknown registers are not answered.
#pragma once

#include "hardware/scene.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace hardware {

class Machine;
struct HeadConfig;

// Real time: the frames a head whose frame start runs lagUs late skips to be on time again.
// A real sensor never loses frames because the host was busy for a while: every frame that is
// due is delivered, late ones in a burst, until the head is a whole second behind, which
// means the host cannot keep up at all.
inline constexpr int64_t kGiveUpLagUs = 1000000;
int64_t FramesGivenUp(int64_t lagUs, uint32_t periodUs);

class KavikHead {
public:
    static constexpr uint32_t kBaud = 9600;

    KavikHead(Machine& machine, const HeadConfig& config, uint32_t serialNumber);

    // Frame timing as seen by the board: called at the start of each frame's read-out.
    struct FrameInfo {
        uint32_t number;              // frames since power-on
        int64_t startUs;              // scheduled time of this frame start
        int64_t exposureUs;           // time of the exposure (scene time)
        uint32_t periodUs;            // frame period in force
        int left, top, width, height; // read-out window (clipped to the sensor)
        int gainStep;
        uint32_t exposureLength;
    };
    using FrameListener = std::function<void(const FrameInfo&)>;
    void SetFrameListener(FrameListener listener);
    // Serial line towards the board: called with each byte at the time its stop bit ends;
    // baud is the rate it was sent at.
    using ByteSink = std::function<void(uint8_t byte, uint32_t baud)>;
    void SetByteSink(ByteSink sink);

    // A byte from the board's transmitter, arriving now at the given baud rate.
    void ReceiveByte(uint8_t byte, uint32_t baud);

    void Render(const FrameInfo& info, uint8_t* dst) const;

    void Start(); // begins free-running frames (master) at the machine's current time
    void Stop();
    // Slaves (head mode 5) take their frame starts from the master's sync line.
    void SyncPulse(int64_t timeUs);

    bool Present() const { return present_; }
    bool PoweredOn() const { return powered_; }
    bool Colour() const { return scene_.Colour(); }
    uint32_t Timer1() const;
    uint32_t Timer2() const;
    uint32_t PeriodUs() const;
    int Mode() const;
    void Window(int& left, int& top, int& width, int& height) const;
    uint32_t FrameCount() const;
    // Frames given up since power-on because the host fell too far behind (real time).
    uint64_t FramesDropped() const;
    std::string SerialNumberText() const;

    // Reply bytes for a complete frame (empty for writes or unknown registers). Public for tests.
    std::vector<uint8_t> Execute(uint8_t reg, uint8_t lengthByte, const uint8_t* data);

private:
    void FrameStart(int64_t timeUs);
    void ScheduleNext(int64_t timeUs);
    void Send(std::vector<uint8_t> bytes, int64_t startUs);

    Machine& machine_;
    bool present_, powered_;
    Scene scene_;
    uint32_t serial_;
    mutable std::mutex mutex_;
    // registers
    uint32_t timer1_ = 1000, timer2_ = 1000;
    uint32_t aoiTop_ = 0, aoiLeft_ = 0, aoiHeight_ = 1024, aoiWidth_ = 1280;
    uint32_t gain_ = 0, sync_ = 0, mode_ = 0;
    // serial receiver
    std::vector<uint8_t> rx_;
    int64_t lastByteUs_ = -1;
    int64_t txFreeUs_ = 0;
    // frames
    uint32_t frames_ = 0;
    bool running_ = false;
    uint64_t nextEvent_ = 0;
    int64_t nextStartUs_ = 0;
    uint64_t dropped_ = 0;
    FrameListener listener_;
    ByteSink sink_;
};

} // namespace hardware
