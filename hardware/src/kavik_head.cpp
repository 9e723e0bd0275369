/*
 * Simulates a camera head that answers a framed serial register protocol and produces frame starts
 * on the machine's scheduler at a period set by two timers. Incoming bytes go to ReceiveByte,
 * which assembles STX-framed packets, checks them and passes them to Execute; any reply goes out
 * through Send, which schedules each byte at its serial time and hands it to the byte sink. Start
 * and ScheduleNext keep a self-rescheduling event at absolute times. Each event calls FrameStart,
 * unless the head is a mode-5 slave with a master present; FrameStart numbers the frame, snapshots
 * timing, gain and window, and calls the frame listener. SyncPulse lets the machine start slave
 * frames at the master's time. Settings live under mutex_, and the listener and sink are copied
 * out so callbacks run without the lock.
 */
#include "hardware/kavik_head.h"

#include "hardware/machine.h"
#include "hardware/scheduler.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace hardware {
namespace {
constexpr uint8_t STX = 0x02, ETX = 0x03, ACK = 0x06;
// A pause longer than this between two received bytes discards a partly received packet.
constexpr int64_t kGapUs = 20000;
constexpr int64_t kTurnaroundUs = 1000;
// Floor for the frame period, so timers both at zero still leave 10 µs between frame starts.
constexpr uint32_t kMinPeriodUs = 10;

// Ten bit times per byte, rounded to the nearest microsecond: at 9600 baud, (10000000 + 4800) /
// 9600 = 1042 µs.
int64_t ByteTimeUs(uint32_t baud) {
    return (10 * 1000000 + baud / 2) / baud;
}
} // namespace

// Zero below kGiveUpLagUs; otherwise the number of whole periods the lag spans, with a zero period
// treated as 1. Example: lag 250000 µs at period 20000 µs gives 12, provided 250000 reaches
// kGiveUpLagUs.
int64_t FramesGivenUp(int64_t lagUs, uint32_t periodUs) {
    if (lagUs < kGiveUpLagUs) return 0;
    return lagUs / std::max<uint32_t>(1, periodUs);
}

KavikHead::KavikHead(Machine& machine, const HeadConfig& config, uint32_t serialNumber)
    : machine_(machine), present_(config.present), powered_(config.present && config.poweredOn),
      scene_(config.colour), serial_(serialNumber) {}

void KavikHead::SetFrameListener(FrameListener listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

void KavikHead::SetByteSink(ByteSink sink) {
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
}

uint32_t KavikHead::Timer1() const {
    std::lock_guard lock(mutex_);
    return timer1_;
}
uint32_t KavikHead::Timer2() const {
    std::lock_guard lock(mutex_);
    return timer2_;
}
// Example: timer1 4000 and timer2 16000 give 20000 µs; both zero give 10 µs.
uint32_t KavikHead::PeriodUs() const {
    std::lock_guard lock(mutex_);
    return std::max(kMinPeriodUs, timer1_ + timer2_);
}
int KavikHead::Mode() const {
    std::lock_guard lock(mutex_);
    return int(mode_);
}
uint32_t KavikHead::FrameCount() const {
    std::lock_guard lock(mutex_);
    return frames_;
}
uint64_t KavikHead::FramesDropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

// Clamps the programmed window into the sensor: left and top to the last column and row, width and
// height to at least 1 and at most what remains. Example: left 1200 with width 200 gives width 80.
void KavikHead::Window(int& left, int& top, int& width, int& height) const {
    std::lock_guard lock(mutex_);
    left = int(std::min<uint32_t>(aoiLeft_, Scene::kWidth - 1));
    top = int(std::min<uint32_t>(aoiTop_, Scene::kHeight - 1));
    width = int(std::clamp<uint32_t>(aoiWidth_, 1, uint32_t(Scene::kWidth - left)));
    height = int(std::clamp<uint32_t>(aoiHeight_, 1, uint32_t(Scene::kHeight - top)));
}

// Keeps the serial number modulo one million, as six digits: 417 gives "K2-000417", 1234567 gives
// "K2-234567".
std::string KavikHead::SerialNumberText() const {
    char b[16];
    std::snprintf(b, sizeof b, "K2-%06u", serial_ % 1000000u);
    return b;
}

// A packet is STX, register, length byte, n data bytes, checksum, ETX, so it totals 5 + n bytes. A
// length byte with bit 7 set is a read and carries no data; otherwise 1 to 3 data bytes follow.
// The checksum is the XOR of every byte from the register up to the last data byte.
void KavikHead::ReceiveByte(uint8_t byte, uint32_t baud) {
    // An unpowered head drops bytes without touching its receive state.
    if (!powered_) return;
    int64_t now = machine_.Clock().NowUs();
    std::vector<uint8_t> frame;
    {
        std::lock_guard lock(mutex_);
        if (lastByteUs_ >= 0 && now - lastByteUs_ > kGapUs) rx_.clear();
        lastByteUs_ = now;
        // A sender at the wrong rate produces framing garbage: nothing of it is understood.
        if (baud < kBaud * 97 / 100 || baud > kBaud * 103 / 100) {
            rx_.clear();
            return;
        }
        // Bytes before an STX are skipped, which resynchronises after garbage.
        if (rx_.empty() && byte != STX) return;
        rx_.push_back(byte);
        if (rx_.size() < 4) return;
        uint8_t len = rx_[2];
        size_t n = (len & 0x80) ? 0 : len;
        if (!(len & 0x80) && (n < 1 || n > 3)) {
            rx_.clear();
            return;
        }
        size_t total = 5 + n;
        if (rx_.size() < total) return;
        // The swap leaves rx_ empty for the next packet and lets the checks below run without the
        // lock.
        frame.swap(rx_);
    }
    size_t total = frame.size();
    // A packet with a wrong terminator or checksum is dropped without any reply.
    if (frame[total - 1] != ETX) return;
    uint8_t check = 0;
    for (size_t i = 1; i < total - 2; ++i)
        check ^= frame[i];
    if (check != frame[total - 2]) return;
    std::vector<uint8_t> reply = Execute(frame[1], frame[2], frame.data() + 3);
    // The reply starts 1 ms after the request's last byte arrived.
    if (!reply.empty()) Send(std::move(reply), now + kTurnaroundUs);
}

// A length byte without bit 7 is a write: its 1 to 3 bytes form a little-endian value, and writes
// never answer. With bit 7 set it is a read of n = low 7 bits (1 to 20) bytes. Unknown registers
// get no reply at all.
std::vector<uint8_t> KavikHead::Execute(uint8_t reg, uint8_t lengthByte, const uint8_t* data) {
    std::lock_guard lock(mutex_);
    if (!(lengthByte & 0x80)) {
        int n = lengthByte;
        uint32_t v = 0;
        for (int i = 0; i < n; ++i)
            v |= uint32_t(data[i]) << (8 * i);
        switch (reg) {
        case 0xA0:
            mode_ = v;
            break;
        case 0xA5:
            // A gain above 3 is ignored and the previous step stays.
            if (v <= 3) gain_ = v;
            break;
        case 0xA6:
            timer1_ = v;
            break;
        case 0xA7:
            timer2_ = v;
            break;
        case 0xA8:
            aoiTop_ = v;
            break;
        case 0xA9:
            aoiLeft_ = v;
            break;
        case 0xAA:
            aoiHeight_ = v;
            break;
        case 0xAB:
            aoiWidth_ = v;
            break;
        case 0xAC:
            sync_ = v;
            break;
        default:
            break; // read-only or unknown: ignored
        }
        return {};
    }
    int n = lengthByte & 0x7F;
    if (n < 1 || n > 20) return {};
    std::vector<uint8_t> value(size_t(n), 0);
    // Little-endian, at most 4 bytes; a shorter n drops the high bytes, so reading timer1 70000
    // with n = 2 returns 70000 mod 65536 = 4464, and bytes past the fourth stay zero.
    auto number = [&](uint32_t v) {
        for (int i = 0; i < n && i < 4; ++i)
            value[size_t(i)] = uint8_t(v >> (8 * i));
    };
    // Zero-padded. Example: n = 8 on register 0x02 returns "KAVIK I" followed by a zero.
    auto text = [&](const std::string& s) {
        // At most n - 1 characters, so the text always ends inside the data.
        for (size_t i = 0; i < s.size() && i + 1 < size_t(n); ++i)
            value[i] = uint8_t(s[i]);
    };
    switch (reg) {
    case 0x02:
        text(scene_.Colour() ? "KAVIK II C" : "KAVIK II M");
        break;
    case 0x03:
        text(scene_.Colour() ? "KII-1280C-500" : "KII-1280M-500");
        break;
    case 0x04: {
        char b[16];
        std::snprintf(b, sizeof b, "K2-%06u", serial_ % 1000000u);
        text(b);
        break;
    }
    case 0x05:
        number(0x020105);
        break;
    case 0x70:
        number(38);
        break;
    case 0xA0:
        number(mode_);
        break;
    case 0xA5:
        number(gain_);
        break;
    case 0xA6:
        number(timer1_);
        break;
    case 0xA7:
        number(timer2_);
        break;
    case 0xA8:
        number(aoiTop_);
        break;
    case 0xA9:
        number(aoiLeft_);
        break;
    case 0xAA:
        number(aoiHeight_);
        break;
    case 0xAB:
        number(aoiWidth_);
        break;
    case 0xAC:
        number(sync_);
        break;
    default:
        return {};
    }
    // Reply layout is STX, register, 0x80|n, ACK, n value bytes, checksum, ETX. Unlike the
    // request's checksum, this one also covers the ACK.
    std::vector<uint8_t> reply{STX, reg, uint8_t(0x80 | n), ACK};
    reply.insert(reply.end(), value.begin(), value.end());
    uint8_t check = 0;
    for (size_t i = 1; i < reply.size(); ++i)
        check ^= reply[i];
    reply.push_back(check);
    reply.push_back(ETX);
    return reply;
}

// txFreeUs_ serialises replies: a new one starts no earlier than the previous one's last byte.
// Each byte arrives at the end of its own byte time, so a 10-byte reply takes ten byte times.
void KavikHead::Send(std::vector<uint8_t> bytes, int64_t startUs) {
    int64_t t;
    {
        std::lock_guard lock(mutex_);
        t = std::max(startUs, txFreeUs_);
        txFreeUs_ = t + int64_t(bytes.size()) * ByteTimeUs(kBaud);
    }
    for (uint8_t b : bytes) {
        t += ByteTimeUs(kBaud);
        // The sink is read when each byte is due, so a sink replaced mid-reply receives the
        // remaining bytes. The event captures this, so the head must outlive its pending events.
        machine_.Clock().At(t, [this, b] {
            ByteSink sink;
            {
                std::lock_guard lock(mutex_);
                sink = sink_;
            }
            if (sink) sink(b, kBaud);
        });
    }
}

// The exposure midpoint is passed as the scene's time, and timer1 as the exposure length.
void KavikHead::Render(const FrameInfo& info, uint8_t* dst) const {
    scene_.Render(info.number, info.exposureUs, info.left, info.top, info.width, info.height,
                  info.gainStep, info.exposureLength, dst);
}

// The first frame starts one period after now, not immediately.
void KavikHead::Start() {
    if (!powered_) return;
    int64_t now = machine_.Clock().NowUs();
    {
        std::lock_guard lock(mutex_);
        running_ = true;
    }
    ScheduleNext(now + PeriodUs());
}

// Clearing running_ under the lock also stops a ScheduleNext coming from an event that is already
// running.
void KavikHead::Stop() {
    std::lock_guard lock(mutex_);
    running_ = false;
    if (nextEvent_) machine_.Clock().Cancel(nextEvent_);
    nextEvent_ = 0;
}

void KavikHead::ScheduleNext(int64_t timeUs) {
    std::lock_guard lock(mutex_);
    // Once the head is stopped this returns without scheduling, which ends the chain of events.
    if (!running_) return;
    nextStartUs_ = timeUs;
    nextEvent_ = machine_.Clock().At(timeUs, [this, timeUs]() mutable {
        // A real-time machine thread that is hopelessly behind drops the frames it cannot
        // deliver instead of lagging ever further: the sensor kept running, so its counter and
        // phase move on. Absolute times make a late wake-up deliver what is due in a burst.
        if (!machine_.Clock().IsVirtual()) {
            // Example: a frame due at 1000000 µs runs at 1300000 µs with a 20000 µs period. If
            // 300000 reaches kGiveUpLagUs, 15 frames are counted as dropped and this event
            // delivers the frame for 1300000 µs.
            int64_t lag = machine_.Clock().NowUs() - timeUs;
            uint32_t period = PeriodUs();
            if (int64_t missed = FramesGivenUp(lag, period)) {
                {
                    std::lock_guard lock(mutex_);
                    frames_ += uint32_t(missed);
                    dropped_ += uint64_t(missed);
                }
                timeUs += missed * period;
                machine_.Log().Info("camera head fell " + std::to_string(lag / 1000) +
                                    " ms behind real time; " + std::to_string(missed) +
                                    " frames not delivered");
            }
        }
        // A mode-5 head with another powered non-slave head present skips its own start and gets
        // frames from SyncPulse instead. It keeps rescheduling, so it resumes free running if no
        // master remains.
        bool slaved = Mode() == 5 && machine_.HasSyncMaster(this);
        if (!slaved) {
            FrameStart(timeUs);
            machine_.SyncSlaves(this, timeUs);
        }
        // Absolute times: the period is added to the scheduled start, never to "now".
        ScheduleNext(timeUs + PeriodUs());
    });
}

void KavikHead::SyncPulse(int64_t timeUs) {
    if (!powered_ || Mode() != 5) return;
    FrameStart(timeUs);
}

// Example: a start at 100000 µs with timer1 4000 and timer2 16000 has period 20000 µs and exposure
// midpoint 100000 - 20000 + 2000 = 82000 µs, clamped at 0 for the first frames.
void KavikHead::FrameStart(int64_t timeUs) {
    FrameInfo info;
    FrameListener listener;
    {
        std::lock_guard lock(mutex_);
        info.number = frames_++;
        info.startUs = timeUs;
        info.periodUs = std::max(kMinPeriodUs, timer1_ + timer2_);
        // The frame read out now was exposed during the previous period.
        info.exposureUs =
            std::max<int64_t>(0, timeUs - int64_t(info.periodUs) + int64_t(timer1_ / 2));
        info.gainStep = int(gain_);
        info.exposureLength = timer1_;
        listener = listener_;
    }
    // Window locks mutex_ itself, so it has to be called after the locked block; calling it inside
    // would deadlock on the non-recursive mutex.
    Window(info.left, info.top, info.width, info.height);
    // Called without the lock, so the listener may call back into the head.
    if (listener) listener(info);
}

} // namespace hardware
