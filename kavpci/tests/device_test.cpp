// The library on the simulated machine in virtual time: open with the option masks, geometry,
// serial link to the head, snap, the triggered cyclic capture, rendering and raw buffers.
#include "kavpci/kavpci.h"

#include <gtest/gtest.h>
#include <scripted_ui.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hardware/kavik_head.h"
#include "hardware/machine.h"
#include "hardware/scene.h"
#include "hardware/scheduler.h"
#include "hardware/vidor_board.h"
#include "runtime/runtime.h"
#include "testsupport/folder.h"
#include "testsupport/frames.h"
#include "testsupport/machine.h"

namespace {

namespace fs = std::filesystem;

// Boots a simulated PC with the driver for each test. Members are built in declaration order: dir_
// refers into folder_ and colourFormat_ writes into dir_, so the order of those three must stay.
class OnMachine : public ::testing::Test {
protected:
    void TearDown() override {
        // The library is closed while the simulated device still exists; closing an unopened
        // library returns VDR_OK, so tests that never open are fine.
        vdr_Vidorclose();
        pc_.Shutdown();
    }
    void Boot(const hardware::MachineDescription& d = hardware::MachineDescription::Default()) {
        pc_.BootWithDriver(d);
    }
    // Opens board 1 only (-DM 1) with a 4096 KiB -IM size and the colour format the fixture wrote.
    void BootOpen() {
        Boot();
        ASSERT_EQ(vdr_Vidoropen(" -IM 4096  -DM 1", "", colourFormat_.c_str()), VDR_OK)
            << vdr_lastErrorText();
    }
    // The image in buffer `buffer`, read back through a raw buffer file; empty on failure.
    std::vector<uint8_t> Stored(int buffer, int mask = 1) {
        // Saves the single buffer `buffer` to file position 1 and parses it back. The image size
        // comes from the current video size, so this must run under the geometry the buffer was
        // captured with.
        const fs::path path = dir_ / "probe.BIN";
        if (vdr_saveRawBuffers(mask, path.c_str(), buffer, buffer, 0, 1, 0, 0) != VDR_OK) return {};
        return testsupport::ImageInRawFile(path, vdr_imageXdim(), vdr_imageYdim());
    }
    // The frame number drawn into buffer `buffer`.
    int64_t FrameIn(int buffer, int mask = 1) {
        const std::vector<uint8_t> image = Stored(buffer, mask);
        // -2 marks a failed save; tests treat any negative result as no frame.
        if (image.empty()) return -2;
        return hardware::ReadFrameNumber(image.data(), vdr_imageXdim(), vdr_imageYdim());
    }

    rt::testing::VirtualRuntime env_;
    testsupport::TestFolder folder_{"kavpci-test"};
    const fs::path& dir_ = folder_.Path();
    std::string colourFormat_ = testsupport::WriteSensorFormat(dir_);
    testsupport::SimulatedPc pc_;
};

// The default machine has one board, so masks 15, 7 and 3 each name a missing board. The open
// fails with the driver's code in the text and leaves the library closed, after which mask 1 opens
// normally.
TEST_F(OnMachine, MasksNamingMissingBoardsFailAndLeaveTheLibraryClosed) {
    Boot();
    for (const char* options : {" -IM 4096  -DM 15", " -IM 4096  -DM 7", " -IM 4096  -DM 3"}) {
        EXPECT_EQ(vdr_Vidoropen(options, "", colourFormat_.c_str()), VDR_ERR_NO_BOARD) << options;
        EXPECT_NE(std::string(vdr_lastErrorText()).find("(driver error code 5,"), std::string::npos)
            << vdr_lastErrorText();
        EXPECT_EQ(vdr_imageXdim(), VDR_ERR_NOT_OPEN);
    }
    ASSERT_EQ(vdr_Vidoropen(" -IM 4096  -DM 1", "", colourFormat_.c_str()), VDR_OK)
        << vdr_lastErrorText();
    EXPECT_EQ(vdr_Vidoropen(" -IM 4096  -DM 1", "", colourFormat_.c_str()), VDR_ERR_ALREADY_OPEN);
    EXPECT_EQ(vdr_Vidorclose(), VDR_OK);
    EXPECT_EQ(vdr_Vidorclose(), VDR_OK) << "closing twice is harmless";
    EXPECT_EQ(vdr_imageXdim(), VDR_ERR_NOT_OPEN);
}

TEST_F(OnMachine, FormatsWithNoRoomForOneBufferAreRefusedAtOpen) {
    Boot();
    // The temporary stream truncates the fixture's format file and rewrites it with 8192 x 8192,
    // that is 67108864 bytes per frame.
    std::ofstream(colourFormat_) << "kavik-format 1\nwidth 8192\nheight 8192\nbits 8\ncfa RGGB\n";
    EXPECT_EQ(vdr_Vidoropen(" -IM 4096  -DM 1", "", colourFormat_.c_str()), VDR_ERR_FORMAT_FILE);
    EXPECT_EQ(std::string(vdr_lastErrorText()),
              "format file \"" + colourFormat_ +
                  "\": a frame of 8192 x 8192 leaves no room for one buffer in the board's "
                  "frame memory");
    EXPECT_EQ(vdr_imageXdim(), VDR_ERR_NOT_OPEN);
    // The device was let go: a usable format opens next.
    std::ofstream(colourFormat_) << "kavik-format 1\nwidth 1280\nheight 1024\nbits 8\ncfa RGGB\n";
    EXPECT_EQ(vdr_Vidoropen(" -IM 4096  -DM 1", "", colourFormat_.c_str()), VDR_OK)
        << vdr_lastErrorText();
}

// The default geometry is the format's 1280 x 1024. A 640 x 256 window is an eighth of that, so
// the buffer count grows to at least eight times the full-size count less one.
TEST_F(OnMachine, GeometryAndBufferCountFollowTheVideoSize) {
    BootOpen();
    EXPECT_EQ(vdr_imageXdim(), 1280);
    EXPECT_EQ(vdr_imageYdim(), 1024);
    const int full = vdr_imageZdim();
    EXPECT_GE(full, 2);
    ASSERT_EQ(vdr_setVideoSize(640, 640, 320, 256, 256, 384, 1), VDR_OK);
    EXPECT_EQ(vdr_imageXdim(), 640);
    EXPECT_EQ(vdr_imageYdim(), 256);
    EXPECT_GE(vdr_imageZdim(), full * 8 - 1);
    // Left 700 plus width 640 ends at column 1340, past the sensor's 1280.
    EXPECT_EQ(vdr_setVideoSize(640, 640, 700, 256, 256, 0, 1), VDR_ERR_BAD_ARGUMENT);
    // The first two arguments differ (640, 320); that request is refused as unsupported, not as a
    // bad argument.
    EXPECT_EQ(vdr_setVideoSize(640, 320, 0, 256, 256, 0, 1), VDR_ERR_UNSUPPORTED);
}

// A capture window on a head that reads out its whole sensor stores that part of the sensor
// image: three windows, three different parts of the same scene, each the right one.
TEST_F(OnMachine, CaptureWindowsAreTheirPartOfTheSensorImage) {
    BootOpen();
    hardware::VidorBoard& board = pc_.Machine().Board(0);
    hardware::KavikHead& head = *pc_.Machine().Head(0);
    const int w = 640, h = 480;
    std::vector<std::vector<uint8_t>> crops;
    // The third window, 640 + 640 = 1280 wide and 544 + 480 = 1024 high, ends exactly at the
    // sensor's right and bottom edges.
    for (const auto& [left, top] : {std::pair{0, 0}, std::pair{320, 272}, std::pair{640, 544}}) {
        SCOPED_TRACE(left);
        ASSERT_EQ(vdr_setVideoSize(w, w, left, h, h, top, 1), VDR_OK) << vdr_lastErrorText();
        ASSERT_EQ(vdr_goSnap(1, 1), VDR_OK) << vdr_lastErrorText();
        const std::vector<uint8_t> stored = Stored(1);
        ASSERT_EQ(stored.size(), size_t(w) * h);
        // The board still reports the full 1280 x 1024 sensor frame. The head renders that same
        // frame again, and the expected crop is copied row by row at a stride of 1280.
        const hardware::KavikHead::FrameInfo info = board.LastStoredFrame();
        ASSERT_EQ(info.width, 1280);
        ASSERT_EQ(info.height, 1024);
        std::vector<uint8_t> sensor(1280 * 1024);
        head.Render(info, sensor.data());
        std::vector<uint8_t> expected(stored.size());
        for (int r = 0; r < h; ++r)
            std::memcpy(&expected[size_t(r) * w], &sensor[size_t(top + r) * 1280 + left], w);
        EXPECT_TRUE(stored == expected);
        crops.push_back(stored);
    }
    // Distinct crops show that the scene differs between windows, so the equality above could not
    // pass with a wrong offset.
    EXPECT_NE(crops[0], crops[1]);
    EXPECT_NE(crops[1], crops[2]);
    EXPECT_NE(crops[0], crops[2]);
}

// 1000 x 301 = 301000 bytes, which leaves 8 over a multiple of 64. Buffers 2 and 3 would start
// unaligned if the buffer step were the bare frame size.
TEST_F(OnMachine, FrameSizesThatAreNoMultipleOf64StillCapture) {
    // Boards take the low 6 bits of a transfer address as flags: every buffer must start on a
    // 64-byte boundary whatever the frame size.
    BootOpen();
    ASSERT_EQ(vdr_setVideoSize(1000, 1000, 0, 301, 301, 0, 1), VDR_OK) << vdr_lastErrorText();
    ASSERT_EQ(vdr_imageXdim() * vdr_imageYdim() % 64, 8);
    for (int buffer : {1, 2, 3})
        EXPECT_EQ(vdr_goSnap(1, buffer), VDR_OK) << buffer << ": " << vdr_lastErrorText();
}

// Mask 2 names a board that is not open, 0 names none and 16 lies beyond four boards. Buffers run
// from 1 to z. vdr_goneLive answers 0, not an error.
TEST_F(OnMachine, MasksAndBufferNumbersOutsideTheOpenBoardsAreRefused) {
    BootOpen();
    const int z = vdr_imageZdim();
    EXPECT_EQ(vdr_goSnap(2, 1), VDR_ERR_BAD_MASK);
    EXPECT_EQ(vdr_goSnap(0, 1), VDR_ERR_BAD_MASK);
    EXPECT_EQ(vdr_goSnap(16, 1), VDR_ERR_BAD_MASK);
    EXPECT_EQ(vdr_goSnap(1, 0), VDR_ERR_BAD_BUFFER);
    EXPECT_EQ(vdr_goSnap(1, z + 1), VDR_ERR_BAD_BUFFER);
    EXPECT_EQ(vdr_capturedBuffer(4), VDR_ERR_BAD_MASK);
    EXPECT_EQ(vdr_goneLive(2, 0), 0);
    EXPECT_EQ(vdr_goLiveSeqTrig(1, 1, z + 1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 5,
                                0, 0, 0, 0, 0, 0),
              VDR_ERR_BAD_BUFFER);
    // The same request with its sixth argument 0 instead of 1 is refused as unsupported.
    EXPECT_EQ(vdr_goLiveSeqTrig(1, 1, 4, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 5, 0, 0,
                                0, 0, 0, 0),
              VDR_ERR_UNSUPPORTED);
}

// Sends the five command bytes on port 0 of board 1 and waits 100 ms of virtual time for the
// head's reply. The model text starts at reply byte 4. A second read returns 0 because the first
// one took everything received.
TEST_F(OnMachine, SerialRoundTripReadsTheModelText) {
    BootOpen();
    ASSERT_EQ(vdr_serialConfigure(1, 0, 9600.0, 8, 0, 1, 0, 0, 0), VDR_OK) << vdr_lastErrorText();
    const unsigned char readModel[] = {0x02, 0x02, 0x8F, 0x8D, 0x03};
    ASSERT_EQ(vdr_serialWrite(1, 0, readModel, 5), 5) << vdr_lastErrorText();
    rt::Sleep(100);
    unsigned char reply[102] = {};
    const int n = vdr_serialRead(1, 0, reply, 26);
    ASSERT_GE(n, 5) << vdr_lastErrorText();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(reply) + 4).substr(0, 10), "KAVIK II C");
    EXPECT_EQ(vdr_serialRead(1, 0, reply, 26), 0) << "nothing left";
}

// Two snaps into buffer 2 hold increasing frame numbers, and the library is not live afterwards.
// Rendering the whole image (-1 edges) into 640 x 512 must light over a quarter of the bytes above
// 16. A source right edge of 1281 passes the width and is refused.
TEST_F(OnMachine, SnapStoresAFrameAndRendersIt) {
    BootOpen();
    ASSERT_EQ(vdr_goSnap(1, 2), VDR_OK) << vdr_lastErrorText();
    const int64_t first = FrameIn(2);
    EXPECT_GE(first, 0);
    ASSERT_EQ(vdr_goSnap(1, 2), VDR_OK);
    EXPECT_GT(FrameIn(2), first);
    EXPECT_EQ(vdr_goneLive(1, 0), 0);

    std::vector<uint8_t> pixels(640 * 512 * 3, 0);
    VdrDeviceContext dc{640, 512, 640 * 3, pixels.data()};
    ASSERT_EQ(vdr_setImageBrightBalance(1, 222, 127, 80, 222, 222, 222, 1.0), VDR_OK);
    ASSERT_EQ(vdr_renderStretchDIBits(1, 2, -1, -1, -1, -1, 0, &dc, 0, 0, 640, 512, 0), VDR_OK);
    size_t lit = 0;
    for (uint8_t p : pixels)
        lit += p > 16;
    EXPECT_GT(lit, pixels.size() / 4) << "a picture, not black";
    EXPECT_EQ(vdr_renderStretchDIBits(1, 2, 0, 0, 1281, -1, 0, &dc, 0, 0, 640, 512, 0),
              VDR_ERR_BAD_ARGUMENT);
}

// Cycles buffers 1 to 8 with a post-trigger count of 3 (`after`). A second request, or a save,
// while live does not disturb the capture. After a 20000 us pulse it polls up to 200 x 5 ms. The
// buffers before the last must hold consecutive earlier frames.
TEST_F(OnMachine, TriggeredCyclicCaptureStopsThePostTriggerCountLater) {
    BootOpen();
    const int first = 1, last = 8, after = 3;
    ASSERT_EQ(vdr_goUnLive(1), VDR_OK);
    const int level = vdr_getGPIn(1, 0);
    ASSERT_GE(level, 0);
    ASSERT_EQ(vdr_goLiveSeqTrig(1, first, last, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1,
                                after, 0, 0, 0, 0, 0, 0),
              VDR_OK)
        << vdr_lastErrorText();
    rt::Sleep(100);
    EXPECT_NE(vdr_goneLive(1, 0), 0);
    EXPECT_EQ(vdr_goLiveSeqTrig(1, first, last, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1,
                                after, 0, 0, 0, 0, 0, 0),
              VDR_OK)
        << "a sequence request while one runs leaves it running";
    EXPECT_EQ(vdr_saveRawBuffers(1, (dir_ / "x.BIN").c_str(), 1, 1, 0, 1, 0, 0), VDR_ERR_BUSY);
    pc_.Machine().FireTrigger(20000);
    for (int i = 0; i < 200 && vdr_goneLive(1, 0); ++i)
        rt::Sleep(5);
    ASSERT_EQ(vdr_goneLive(1, 0), 0);
    const int lastBuffer = vdr_capturedBuffer(1);
    ASSERT_GE(lastBuffer, first);
    ASSERT_LE(lastBuffer, last);
    const int64_t lastFrame = FrameIn(lastBuffer);
    ASSERT_GE(lastFrame, 0);
    for (int back = 1; back < last; ++back) {
        // Steps back around the ring: with lastBuffer 2, back 1 gives (2-1-1+8)%8+1 = 1 and back 2
        // gives 8, so the walk wraps from buffer 1 to buffer 8.
        const int b = (lastBuffer - 1 - back + last) % last + 1;
        EXPECT_EQ(FrameIn(b), lastFrame - back) << b;
    }
    rt::Sleep(50);
    // Fifty more milliseconds with the same last buffer shows that capture really stopped rather
    // than just reporting not live.
    EXPECT_EQ(vdr_capturedBuffer(1), lastBuffer) << "stopped";
}

// The board latches the trigger input's rising edge: a pulse of any length stops a triggered
// capture, and the last frame is the post-trigger count after the frame on the sensor at the
// edge (the frame exposed then, read out at the next frame start).
struct Pulse {
    // Frame rate the head's timers are set to.
    uint32_t framesPerSecond;
    // Trigger pulse length in microseconds, passed to FireTrigger.
    int64_t pulseUs;
};
// Lets gtest print a failing parameter readably instead of as raw bytes.
void PrintTo(const Pulse& p, std::ostream* os) {
    *os << p.framesPerSecond << " frames/s, " << p.pulseUs << " us pulse";
}
class TriggerPulse : public OnMachine, public ::testing::WithParamInterface<Pulse> {};

// Period is 1000000 / fps us: 60 fps gives 16666 us, with rest = 15666; 500 fps gives 2000 us,
// with rest = 1000. The two timers must add up to the period that PeriodUs reports.
TEST_P(TriggerPulse, StopsThePostTriggerCountAfterTheFrameOnTheSensor) {
    BootOpen();
    hardware::Machine& machine = pc_.Machine();
    hardware::KavikHead& head = *machine.Head(0);
    // Timer 1 (exposure) 1 ms, timer 2 the rest of the period.
    const uint32_t period = 1000000 / GetParam().framesPerSecond, rest = period - 1000;
    // Three bytes low first, the same layout timer2 is built in from `rest`.
    const uint8_t timer1[] = {0xE8, 0x03, 0x00};
    const uint8_t timer2[] = {uint8_t(rest), uint8_t(rest >> 8), uint8_t(rest >> 16)};
    head.Execute(0xA6, 3, timer1);
    head.Execute(0xA7, 3, timer2);
    rt::Sleep(50);
    ASSERT_EQ(head.PeriodUs(), period);
    const int first = 1, last = 8, after = 3;
    ASSERT_EQ(vdr_goLiveSeqTrig(1, first, last, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1,
                                after, 0, 0, 0, 0, 0, 0),
              VDR_OK)
        << vdr_lastErrorText();
    // Waits for one pass of the ring: at 60 fps, 16666 x 8 / 1000 = 133 ms, plus 20.
    rt::Sleep(int(period * last / 1000) + 20);
    ASSERT_NE(vdr_goneLive(1, 0), 0);
    // Between two frame starts (they fall on whole periods from power-on).
    uint32_t onSensor = 0;
    // The callback runs on the virtual clock at that instant, so the frame count read and the
    // trigger edge fall at the same time with no frame start between them.
    machine.Clock().At(machine.Clock().NowUs() + 777, [&] {
        onSensor = head.FrameCount();
        machine.FireTrigger(GetParam().pulseUs);
    });
    for (int i = 0; i < 200 && vdr_goneLive(1, 0); ++i)
        rt::Sleep(5);
    ASSERT_EQ(vdr_goneLive(1, 0), 0) << "the pulse was missed";
    const int lastBuffer = vdr_capturedBuffer(1);
    ASSERT_GE(lastBuffer, first);
    EXPECT_EQ(FrameIn(lastBuffer), int64_t(onSensor) + after);
}

// Pulses of 1 us and 50 ms at both rates. 50 ms is longer than a whole period at 60 fps (16.7 ms)
// and at 500 fps (2 ms), while 1 us is far shorter. The name generator gives names like
// "500fps_50000us".
INSTANTIATE_TEST_SUITE_P(OnMachine, TriggerPulse,
                         ::testing::Values(Pulse{60, 1}, Pulse{500, 1}, Pulse{60, 50000},
                                           Pulse{500, 50000}),
                         [](const ::testing::TestParamInfo<Pulse>& p) {
                             return std::to_string(p.param.framesPerSecond) + "fps_" +
                                    std::to_string(p.param.pulseUs) + "us";
                         });

TEST_F(OnMachine, RawBuffersRoundTripThroughTheBoard) {
    BootOpen();
    ASSERT_EQ(vdr_goSnap(1, 1), VDR_OK);
    ASSERT_EQ(vdr_goSnap(1, 2), VDR_OK);
    const int64_t f1 = FrameIn(1), f2 = FrameIn(2);
    ASSERT_GE(f1, 0);
    ASSERT_GT(f2, f1);
    const std::string path = (dir_ / "rec.BIN").string();
    for (int i = 1; i <= 2; ++i)
        ASSERT_EQ(vdr_saveRawBuffers(1, path.c_str(), i, i, 0, i, 0, 0), VDR_OK);
    // Load them the other way round.
    ASSERT_EQ(vdr_loadRawBuffers(1, path.c_str(), 2, 2, 0, 1, 0, 0), VDR_OK);
    ASSERT_EQ(vdr_loadRawBuffers(1, path.c_str(), 1, 1, 0, 2, 0, 0), VDR_OK);
    EXPECT_EQ(FrameIn(1), f2);
    EXPECT_EQ(FrameIn(2), f1);
    // A file of another frame size is refused.
    ASSERT_EQ(vdr_setVideoSize(320, 320, 480, 64, 64, 448, 1), VDR_OK);
    // After the 320 x 64 resize, the file's 1280 x 1024 frames are refused as a size mismatch,
    // even for position 7 past the end, so size is checked before position.
    EXPECT_EQ(vdr_loadRawBuffers(1, path.c_str(), 1, 1, 0, 1, 0, 0), VDR_ERR_FILE_SIZE);
    EXPECT_EQ(vdr_loadRawBuffers(1, path.c_str(), 1, 1, 0, 7, 0, 0), VDR_ERR_FILE_SIZE);
    EXPECT_EQ(vdr_loadRawBuffers(1, "/nonexistent/rec.BIN", 1, 1, 0, 1, 0, 0), VDR_ERR_FILE_IO);
}

// A second board is added: mask 7 names a third, missing board, and mask 3 opens both. A snap with
// mask 3 fills buffer 1 on each, and FrameIn's mask picks which board's buffer is saved.
TEST_F(OnMachine, TwoBoardsOpenAndCaptureTogether) {
    hardware::MachineDescription d = hardware::MachineDescription::Default();
    d.boards.push_back(hardware::BoardConfig{});
    Boot(d);
    EXPECT_EQ(vdr_Vidoropen(" -IM 4096  -DM 7", "", colourFormat_.c_str()), VDR_ERR_NO_BOARD);
    ASSERT_EQ(vdr_Vidoropen(" -IM 4096  -DM 3", "", colourFormat_.c_str()), VDR_OK)
        << vdr_lastErrorText();
    EXPECT_EQ(vdr_goSnap(4, 1), VDR_ERR_BAD_MASK);
    ASSERT_EQ(vdr_goSnap(3, 1), VDR_OK) << vdr_lastErrorText();
    EXPECT_GE(FrameIn(1, 1), 0);
    EXPECT_GE(FrameIn(1, 2), 0);

    ASSERT_EQ(vdr_serialConfigure(3, 0, 9600.0, 8, 0, 1, 0, 0, 0), VDR_OK);
    const unsigned char readModel[] = {0x02, 0x02, 0x8F, 0x8D, 0x03};
    ASSERT_EQ(vdr_serialWrite(2, 0, readModel, 5), 5);
    rt::Sleep(100);
    unsigned char reply[102] = {};
    EXPECT_GE(vdr_serialRead(2, 0, reply, 26), 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(reply) + 4).substr(0, 10), "KAVIK II C");
    // Only board 2's head was written to, so board 1's port has nothing to read.
    EXPECT_EQ(vdr_serialRead(1, 0, reply, 26), 0) << "the other board's head was not asked";

    ASSERT_EQ(vdr_goLiveSeqTrig(3, 1, 4, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 2, 0, 0,
                                0, 0, 0, 0),
              VDR_OK);
    rt::Sleep(20);
    EXPECT_NE(vdr_goneLive(1, 0), 0);
    EXPECT_NE(vdr_goneLive(2, 0), 0);
    // vdr_goUnLive returns only once both boards have stopped, so vdr_goneLive reads 0 at once
    // with no sleep.
    ASSERT_EQ(vdr_goUnLive(3), VDR_OK);
    EXPECT_EQ(vdr_goneLive(1, 0), 0) << "stopped when the call returns";
    EXPECT_EQ(vdr_goneLive(2, 0), 0);
    // Stop and start again at once, as the record cycle does.
    ASSERT_EQ(vdr_goLiveSeqTrig(3, 1, 4, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 2, 0, 0,
                                0, 0, 0, 0),
              VDR_OK);
    rt::Sleep(20);
    ASSERT_EQ(vdr_goUnLive(3), VDR_OK);
    ASSERT_EQ(vdr_goLiveSeqTrig(3, 1, 4, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 2, 0, 0,
                                0, 0, 0, 0),
              VDR_OK)
        << vdr_lastErrorText();
    rt::Sleep(20);
    EXPECT_NE(vdr_goneLive(1, 0), 0) << "running again";
    EXPECT_NE(vdr_goneLive(2, 0), 0);
    EXPECT_EQ(vdr_goUnLive(3), VDR_OK);
}

} // namespace
