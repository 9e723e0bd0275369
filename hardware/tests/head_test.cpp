// The Kavik II head's serial protocol and its sensor picture.
#include "hardware/kavik_head.h"
#include "hardware/machine.h"
#include "hardware/scene.h"
#include "hardware/scheduler.h"
#include "scripted_ui.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace hardware {
namespace {

using Bytes = std::vector<uint8_t>;

// One head on its own, its serial line driven byte by byte at 9600 baud.
class HeadTest : public ::testing::Test {
protected:
    // Powers on the default machine and takes head 0; every reply byte the head sends lands in
    // received_, and each one is checked to go out at 9600 baud.
    HeadTest() : machine_(MachineDescription::Default()) {
        machine_.PowerOn();
        head_ = machine_.Head(0);
        head_->SetByteSink([this](uint8_t b, uint32_t baud) {
            EXPECT_EQ(baud, 9600u);
            received_.push_back(b);
        });
    }

    // Sends the bytes one per byte time and waits 100 ms, as the camera object does.
    Bytes Exchange(const Bytes& bytes, uint32_t baud = 9600) {
        received_.clear();
        for (uint8_t b : bytes) {
            // One byte time at 9600 baud: 10 bits (start, 8 data, stop) take 1041.7 us, rounded up
            // to 1042.
            env_.clock().Advance(1042);
            head_->ReceiveByte(b, baud);
        }
        // 100 ms is far more than a reply needs: 1 ms turnaround plus one byte time per reply
        // byte.
        env_.clock().Advance(100000);
        return received_;
    }

    // Builds the expected reply: start 0x02, register, 0x80 plus data length, 0x06, data, XOR
    // check, end 0x03. For Reply(0xA6, {E8 03 00}) the check is A6^83^06^E8^03^00 = C8.
    static Bytes Reply(uint8_t reg, const Bytes& data) {
        Bytes r{0x02, reg, uint8_t(0x80 | data.size()), 0x06};
        r.insert(r.end(), data.begin(), data.end());
        uint8_t check = 0;
        for (size_t i = 1; i < r.size(); ++i)
            check ^= r[i];
        r.push_back(check);
        r.push_back(0x03);
        return r;
    }

    // Declared before machine_, so the virtual runtime is constructed before the machine is built
    // and powered on, and destroyed after it.
    rt::testing::VirtualRuntime env_;
    Machine machine_;
    KavikHead* head_ = nullptr;
    Bytes received_;
};

// A read sets bit 7 of the length byte (0x83 reads 3 bytes); a write does not. Values are
// little-endian: 1000 is E8 03 00, and 16667 is 1B 41 00.
TEST_F(HeadTest, AnswersTheDocumentedFramesByTheRegisterMap) {
    // Read of timer 1 (3 bytes): the power-on exposure of 1000 us.
    EXPECT_EQ(Exchange({0x02, 0xA6, 0x83, 0x25, 0x03}), Reply(0xA6, {0xE8, 0x03, 0x00}));
    // Write of 0x0123 to AOI left: no reply, and the register holds it.
    EXPECT_TRUE(Exchange({0x02, 0xA9, 0x02, 0x23, 0x01, 0x89, 0x03}).empty());
    // Reads 2 bytes of AOI left (0x82); the check is A9^82 = 2B.
    EXPECT_EQ(Exchange({0x02, 0xA9, 0x82, 0x2B, 0x03}), Reply(0xA9, {0x23, 0x01}));
    // Write of 16667 to timer 1, then read back: 1B 41 00.
    EXPECT_TRUE(Exchange({0x02, 0xA6, 0x03, 0x1B, 0x41, 0x00, 0xFF, 0x03}).empty());
    EXPECT_EQ(Exchange({0x02, 0xA6, 0x83, 0x25, 0x03}), Reply(0xA6, {0x1B, 0x41, 0x00}));
    EXPECT_EQ(head_->Timer1(), 16667u);
}

// A 3-byte read reply is 4 + 3 + 2 = 9 bytes long.
TEST_F(HeadTest, ReplyTakesItsByteTimesAt9600Baud) {
    received_.clear();
    for (uint8_t b : Bytes{0x02, 0xA6, 0x83, 0x25, 0x03}) {
        env_.clock().Advance(1042);
        head_->ReceiveByte(b, 9600);
    }
    // 1 ms turnaround plus nine byte times of 1042 us for the 9-byte reply.
    env_.clock().Advance(1000 + 8 * 1042);
    // Each byte is counted only once its whole byte time has passed, so the ninth byte is still
    // missing here.
    EXPECT_EQ(received_.size(), 8u);
    env_.clock().Advance(1042);
    EXPECT_EQ(received_.size(), 9u);
}

// Every frame below has a valid check except the first. The write of 5 bytes to timer 1 fails only
// because timer 1 takes 3 bytes, and register 0x55 fails only because it is unknown.
TEST_F(HeadTest, IgnoresBadFrames) {
    struct Case {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"bad check byte", {0x02, 0xA6, 0x83, 0x26, 0x03}},
        {"missing end byte", {0x02, 0xA6, 0x83, 0x25, 0x04}},
        {"truncated", {0x02, 0xA6, 0x83}},
        {"bad write length", {0x02, 0xA6, 0x05, 0x01, 0x02, 0x03, 0x04, 0x05, 0xA2, 0x03}},
        {"unknown register", {0x02, 0x55, 0x81, 0xD4, 0x03}},
        {"no start byte", {0xA6, 0x83, 0x25, 0x03}},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(Exchange(c.bytes).empty()) << c.what;
    // A bad write changes nothing.
    EXPECT_TRUE(Exchange({0x02, 0xA6, 0x03, 0x1B, 0x41, 0x00, 0xFE, 0x03}).empty());
    // 1000 is still the power-on exposure, because the write above had check FE where FF was due.
    EXPECT_EQ(head_->Timer1(), 1000u);
    // After all that the head still answers a good frame.
    EXPECT_EQ(Exchange({0x02, 0xA6, 0x83, 0x25, 0x03}), Reply(0xA6, {0xE8, 0x03, 0x00}));
}

// The head does not take the same bytes when they are sent at twice its rate.
TEST_F(HeadTest, WrongBaudRateIsNotUnderstood) {
    EXPECT_TRUE(Exchange({0x02, 0xA6, 0x83, 0x25, 0x03}, 19200).empty());
}

// 0x8F reads 15 bytes, so the reply is 4 + 15 + 2 = 21 bytes. The text starts at offset 4, after
// the four header bytes.
TEST_F(HeadTest, TextRegistersEndInsideTheirFifteenBytes) {
    Bytes r = Exchange({0x02, 0x02, 0x8F, 0x8D, 0x03});
    ASSERT_EQ(r.size(), 21u);
    // Building the string stops at the first zero byte, so this only ends inside the reply if the
    // text is zero-terminated within its 15 bytes.
    std::string text(reinterpret_cast<const char*>(&r[4]));
    EXPECT_EQ(text, "KAVIK II C");
    Bytes serial = Exchange({0x02, 0x04, 0x8F, 0x8B, 0x03});
    ASSERT_EQ(serial.size(), 21u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&serial[4])), head_->SerialNumberText());
    // Every byte before the text is nonzero, so the reply reads as one text from offset 0.
    for (int i = 0; i < 4; ++i)
        EXPECT_NE(r[size_t(i)], 0);
}

// Timer 1 = 50 us and timer 2 = 0 give a 50 us period: 1,000,000 / 50 = 20000 frames per second.
// The tolerance of 2 allows for the frame phase at either end of the second.
TEST_F(HeadTest, TimersSetTheFramePeriod) {
    Exchange({0x02, 0xA6, 0x02, 0x32, 0x00, 0x96, 0x03}); // timer 1 = 50
    Exchange({0x02, 0xA7, 0x01, 0x00, 0xA6, 0x03});       // timer 2 = 0
    EXPECT_EQ(head_->PeriodUs(), 50u);
    uint32_t before = head_->FrameCount();
    env_.clock().Advance(1000000);
    EXPECT_NEAR(double(head_->FrameCount() - before), 20000.0, 2.0);
}

// The cases give up lag / period frames once the lag reaches kGiveUpLagUs, with the division
// truncating: 2000049 / 50 gives 40000, dropping 49 us. A period of 0 gives up as many frames as
// microseconds of lag.
TEST(HeadPacingTest, GivesUpOnlyASecondBehind) {
    struct Case {
        int64_t lagUs;
        uint32_t periodUs;
        int64_t givenUp;
    } cases[] = {
        {-5, 50, 0},      {0, 50, 0},           {99999, 50, 0},       {kGiveUpLagUs - 1, 50, 0},
        {kGiveUpLagUs, 50, 20000}, {1500000, 1000, 1500}, {2000049, 50, 40000}, {kGiveUpLagUs, 0, kGiveUpLagUs},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FramesGivenUp(c.lagUs, c.periodUs), c.givenUp) << c.lagUs << " us, " << c.periodUs;
}

// Real time: a machine thread held up for a while delivers every frame that fell due meanwhile.
TEST(HeadPacingTest, LateMachineCatchesUpWithoutDroppingFrames) {
    // Atomic, because the frame listener increments it on the machine's thread while this thread
    // reads it.
    std::atomic<int64_t> delivered{0};
    Machine machine(MachineDescription::Default(ClockMode::RealTime));
    machine.PowerOn();
    KavikHead& head = *machine.Head(0);
    const uint8_t timers[] = {50, 0};
    // Execute takes register, length byte and data, with no framing. Timer 1 reads the two bytes
    // 50, 0, and timer 2 reads the single 0 at timers + 1.
    head.Execute(0xA6, 0x02, timers);     // timer 1 = 50 us
    head.Execute(0xA7, 0x01, timers + 1); // timer 2 = 0: 20000 frames/s
    Scheduler& clock = machine.Clock();
    const int64_t t0 = clock.NowUs();
    head.SetFrameListener([&](const KavikHead::FrameInfo&) { ++delivered; });
    // Blocks the machine's thread for 300 ms at t0 + 1 ms; about 6000 frames of 50 us fall due
    // meanwhile.
    clock.At(t0 + 1000, [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); });
    // Waits 350 ms, longer than the 301 ms until the stall ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    // Caught up: no more than two milliseconds of frames short of those due since t0.
    bool caughtUp = false;
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         !caughtUp && std::chrono::steady_clock::now() < deadline;) {
        // 40 frames of 50 us make the 2 ms allowance.
        const int64_t due = (clock.NowUs() - t0) / 50;
        caughtUp = delivered.load() >= due - 40;
        if (!caughtUp) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(caughtUp);
    // The 300 ms lag stayed under kGiveUpLagUs, so no frames were dropped.
    EXPECT_EQ(head.FramesDropped(), 0u);
    // Powers off while `delivered`, captured by reference in the listener, is still alive.
    machine.PowerOff();
}

// Windows run from the full 1280x1024 down to 26 lines, and touch the bottom and right edges. The
// number must read back whatever the window, gain, exposure or colour mode.
TEST(SceneTest, FrameNumberReadsBackInEveryWindowAndMode) {
    struct Case {
        bool colour;
        int left, top, width, height, gain;
        uint32_t exposure;
    } cases[] = {
        {true, 0, 0, 1280, 1024, 0, 1000},  {false, 0, 0, 1280, 1024, 3, 4000},
        {true, 640, 500, 1280, 26, 2, 50},  {false, 100, 998, 128, 26, 0, 50},
        {true, 1100, 0, 180, 1024, 1, 250},
    };
    for (const auto& c : cases) {
        Scene scene(c.colour);
        std::vector<uint8_t> img(size_t(c.width) * c.height);
        for (uint32_t n : {0u, 7u, 12345678u, 99999999u}) {
            scene.Render(n, 123456, c.left, c.top, c.width, c.height, c.gain, c.exposure,
                         img.data());
            EXPECT_EQ(ReadFrameNumber(img.data(), c.width, c.height), int64_t(n))
                << c.left << "," << c.top << " " << c.width << "x" << c.height;
        }
    }
}

// The same arguments render identical images. Changing only the second argument changes the
// picture, yet frame number 1 still reads back.
TEST(SceneTest, TheSceneMovesAndIsRepeatable) {
    Scene scene(true);
    std::vector<uint8_t> a(1280 * 1024), b(a.size()), c(a.size());
    scene.Render(1, 0, 0, 0, 1280, 1024, 0, 1000, a.data());
    scene.Render(1, 0, 0, 0, 1280, 1024, 0, 1000, b.data());
    scene.Render(1, 5000, 0, 0, 1280, 1024, 0, 1000, c.data());
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(ReadFrameNumber(c.data(), 1280, 1024), 1);
}

// A window of 50x10 and a uniform grey image both read as -1.
TEST(SceneTest, TooSmallWindowIsNotRead) {
    std::vector<uint8_t> img(50 * 10, 0);
    EXPECT_EQ(ReadFrameNumber(img.data(), 50, 10), -1);
    std::vector<uint8_t> grey(200 * 40, 128);
    EXPECT_EQ(ReadFrameNumber(grey.data(), 200, 40), -1);
}

} // namespace
} // namespace hardware

namespace hardware {
namespace {

// Tries an absent head, for which Head(0) is null, and a present head left powered off, which must
// neither reply nor count frames.
TEST(HeadPresenceTest, AbsentAndPoweredOffHeadsStaySilent) {
    for (auto [present, powered] : {std::pair{false, true}, std::pair{true, false}}) {
        // A fresh runtime for each case, constructed before its machine.
        rt::testing::VirtualRuntime env;
        MachineDescription d;
        d.boards[0].heads[0].present = present;
        d.boards[0].heads[0].poweredOn = powered;
        Machine m(d);
        m.PowerOn();
        KavikHead* head = m.Head(0);
        EXPECT_EQ(head != nullptr, present);
        if (!head) continue;
        std::vector<uint8_t> got;
        head->SetByteSink([&](uint8_t b, uint32_t) { got.push_back(b); });
        for (uint8_t b : {0x02, 0xA6, 0x83, 0x25, 0x03})
            head->ReceiveByte(b, 9600);
        env.clock().Advance(100000);
        EXPECT_TRUE(got.empty());
        EXPECT_EQ(head->FrameCount(), 0u);
    }
}

} // namespace
} // namespace hardware
