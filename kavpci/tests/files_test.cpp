/*
 * Tests the sensor format parser and the raw buffer file reader and writer directly, with no
 * board. Format texts either fill a SensorFormat or fail with an exact reason, and a missing key
 * is reported without a line number. The RawFile fixture gives each test its own temporary
 * directory and 4 x 3 frames made from a seed. It checks the header bytes, one- and multi-frame
 * positions, overwriting, and refusals that leave buffers and files untouched. It also checks
 * inspection, which reports a file's size and positions without a board.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "format_file.h"
#include "raw_file.h"

namespace kavpci {
namespace {

namespace fs = std::filesystem;

// The directory given by KAVPCI_FORMATS holds the shipped files. The colour and mono files differ
// only in `colour`, and both keep phase (0, 0), the RGGB position.
TEST(FormatFile, ShippedFilesDescribeTheKavikSensor) {
    for (auto [name, colour] :
         {std::pair{"ColKavikSlave.fmt", true}, std::pair{"MonKavikSlave.fmt", false}}) {
        SensorFormat f;
        std::string error;
        ASSERT_TRUE(LoadFormatFile(std::string(KAVPCI_FORMATS) + "/" + name, &f, &error)) << error;
        EXPECT_EQ(f.width, 1280);
        EXPECT_EQ(f.height, 1024);
        EXPECT_EQ(f.bits, 8);
        EXPECT_EQ(f.colour, colour) << name;
        EXPECT_EQ(f.phase.x, 0);
        EXPECT_EQ(f.phase.y, 0);
    }
}

// GBRG puts red at (0, 1). In the cases, a comment-only text counts as empty, "64O" with a letter
// O fails like an out-of-range width, and line numbers count from the `kavik-format` line as 1.
TEST(FormatFile, BadTextsAreRefusedWithTheReason) {
    const std::string good = "kavik-format 1\nwidth 640\nheight 480\nbits 8\ncfa GBRG\n";
    SensorFormat f;
    std::string error;
    ASSERT_TRUE(ParseFormat(good, &f, &error)) << error;
    EXPECT_EQ(f.phase.x, 0);
    EXPECT_EQ(f.phase.y, 1);

    struct Case {
        std::string text, reason;
    } cases[] = {
        {"", "empty file"},
        {"# only a comment\n", "empty file"},
        {"width 640\nkavik-format 1\n", "line 1: not a sensor format file"},
        {"kavik-format 2\n", "line 1: format version \"2\" not supported"},
        {"kavik-format 1\nwidth 0\n", "line 2: width must be 2 to 8192"},
        {"kavik-format 1\nwidth 64O\n", "line 2: width must be 2 to 8192"},
        {"kavik-format 1\nbits 12\n", "line 2: only 8 bits per pixel supported"},
        {"kavik-format 1\ncfa RGBG\n", "line 2: cfa must be none, RGGB, GRBG, GBRG or BGGR"},
        {"kavik-format 1\nwidth 640\nwidth 640\n", "line 3: \"width\" given twice"},
        {"kavik-format 1\ndepth 8\n", "line 2: unknown key \"depth\""},
        {"kavik-format 1\nwidth 640\nbits 8\ncfa none\n", "\"height\" missing"},
        {"kavik-format 1\nwidth 640\nheight 480\nbits 8\n", "\"cfa\" missing"},
    };
    for (const auto& c : cases) {
        // Cleared so that each reason compared belongs to this case alone.
        error.clear();
        EXPECT_FALSE(ParseFormat(c.text, &f, &error)) << c.text;
        EXPECT_EQ(error, c.reason) << c.text;
    }
}

TEST(FormatFile, MissingFileIsNamedInTheError) {
    SensorFormat f;
    std::string error;
    EXPECT_FALSE(LoadFormatFile("/nonexistent/ColKavikSlave.fmt", &f, &error));
    EXPECT_EQ(error, "format file \"/nonexistent/ColKavikSlave.fmt\" cannot be opened");
}

// 4 x 3 frames at one byte per pixel are 12 bytes each. mkdtemp gives each test a directory of its
// own, and TearDown removes it whole.
class RawFile : public ::testing::Test {
protected:
    static constexpr int W = 4, H = 3;
    fs::path dir;
    std::string path;

    void SetUp() override {
        char tmpl[] = "/tmp/kavpci_raw_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        path = (dir / "rec.BIN").string();
    }
    void TearDown() override { fs::remove_all(dir); }

    // Byte i is seed * 16 + i truncated to 8 bits: seed 1 gives 16..27 and seed 2 gives 32..43, so
    // 12-byte frames of different seeds differ.
    static std::vector<uint8_t> Frame(int seed, int w = W, int h = H) {
        std::vector<uint8_t> f(static_cast<size_t>(w) * h);
        for (size_t i = 0; i < f.size(); ++i)
            f[i] = static_cast<uint8_t>(seed * 16 + i);
        return f;
    }
    std::vector<uint8_t> Bytes() const {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    void Put(const std::vector<uint8_t>& b) const {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    int Save(int position, const std::vector<uint8_t>& f, int w = W, int h = H) {
        std::string e;
        return WriteRawFrames(path, w, h, position, {f.data()}, &e);
    }
    int Load(int position, std::vector<uint8_t>* f, std::string* e = nullptr) {
        std::string ignored;
        return ReadRawFrames(path, W, H, position, {f->data()}, e ? e : &ignored);
    }
};

// 64-byte header of little-endian 32-bit fields, 36 bytes of them used and the rest zero. Bytes
// per frame 12 = 4 x 3 x 1, followed directly by the frame.
TEST_F(RawFile, HeaderBytesAreAsDocumented) {
    ASSERT_EQ(Save(1, Frame(1)), VDR_OK);
    const auto b = Bytes();
    ASSERT_EQ(b.size(), 64u + 12u);
    const std::vector<uint8_t> head = {
        'K', 'A', 'V', 'R', 'A', 'W', '\r', '\n', // magic
        1,   0,   0,   0,                         // version
        64,  0,   0,   0,                         // header size
        4,   0,   0,   0,   3,   0,   0,    0,    // width, height
        1,   0,   0,   0,   12,  0,   0,    0,    // bytes per pixel, per frame
        1,   0,   0,   0,                         // positions held
    };
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 36), head);
    for (int i = 36; i < 64; ++i)
        EXPECT_EQ(b[i], 0) << i;
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 64, b.end()), Frame(1));
}

TEST_F(RawFile, BuffersRoundTripOneCallPerPosition) {
    for (int p = 1; p <= 3; ++p)
        ASSERT_EQ(Save(p, Frame(p)), VDR_OK) << p;
    // 64 + 3 x 12 = 100 bytes. The two-frame call below writes from position 4 on and reads the
    // same frames back.
    EXPECT_EQ(Bytes().size(), 64u + 3 * 12u);
    for (int p = 1; p <= 3; ++p) {
        std::vector<uint8_t> f(W * H, 0);
        ASSERT_EQ(Load(p, &f), VDR_OK);
        EXPECT_EQ(f, Frame(p));
    }
    // Several frames in one call, read back in one call.
    auto a = Frame(7), b = Frame(8);
    std::string e;
    ASSERT_EQ(WriteRawFrames(path, W, H, 4, {a.data(), b.data()}, &e), VDR_OK) << e;
    std::vector<uint8_t> x(W * H), y(W * H);
    ASSERT_EQ(ReadRawFrames(path, W, H, 4, {x.data(), y.data()}, &e), VDR_OK) << e;
    EXPECT_EQ(x, a);
    EXPECT_EQ(y, b);
}

TEST_F(RawFile, OverwritingAPositionKeepsTheOthers) {
    for (int p = 1; p <= 3; ++p)
        ASSERT_EQ(Save(p, Frame(p)), VDR_OK);
    ASSERT_EQ(Save(2, Frame(9)), VDR_OK);
    std::vector<uint8_t> f(W * H);
    for (auto [p, seed] : {std::pair{1, 1}, std::pair{2, 9}, std::pair{3, 3}}) {
        ASSERT_EQ(Load(p, &f), VDR_OK);
        EXPECT_EQ(f, Frame(seed)) << p;
    }
}

// A save at position 1 replaces the 8 x 8 two-position file with a single 4 x 3 frame, 64 + 12
// bytes, and leaves no `.part` file behind.
TEST_F(RawFile, PositionOneStartsAFreshFileEvenOverAnotherFrameSize) {
    ASSERT_EQ(Save(1, Frame(1, 8, 8), 8, 8), VDR_OK);
    ASSERT_EQ(Save(2, Frame(2, 8, 8), 8, 8), VDR_OK);
    ASSERT_EQ(Save(1, Frame(5)), VDR_OK);
    EXPECT_EQ(Bytes().size(), 64u + 12u);
    EXPECT_FALSE(fs::exists(path + ".part"));
}

// Corrupts a two-position file of 64 + 2 x 12 = 88 bytes. Byte 8 is the version, byte 28 the low
// byte of bytes per frame (12 to 13), and byte 35 the top byte of the position count (count
// 0x7F000002). Every refusal sets a message and leaves the 0xEE buffer alone.
TEST_F(RawFile, BadFilesAreRefusedAndNothingIsLoaded) {
    for (int p = 1; p <= 2; ++p)
        ASSERT_EQ(Save(p, Frame(p)), VDR_OK);
    const auto good = Bytes();
    auto truncated = good;
    truncated.pop_back();
    auto longer = good;
    longer.push_back(0);
    auto foreign = std::vector<uint8_t>(good.size(), 'x');
    auto badVersion = good;
    badVersion[8] = 2;
    auto lyingFrameBytes = good;
    lyingFrameBytes[28] = 13;
    auto hugeCount = good;
    hugeCount[35] = 0x7F;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int position;
        int result;
    } cases[] = {
        {"truncated", truncated, 1, VDR_ERR_FILE_FORMAT},
        {"trailing bytes", longer, 1, VDR_ERR_FILE_FORMAT},
        {"not ours", foreign, 1, VDR_ERR_FILE_FORMAT},
        {"header only, short", std::vector<uint8_t>(good.begin(), good.begin() + 20), 1,
         VDR_ERR_FILE_FORMAT},
        {"empty", {}, 1, VDR_ERR_FILE_FORMAT},
        {"unknown version", badVersion, 1, VDR_ERR_FILE_FORMAT},
        {"frame size field inconsistent", lyingFrameBytes, 1, VDR_ERR_FILE_FORMAT},
        {"count beyond the file", hugeCount, 1, VDR_ERR_FILE_FORMAT},
        {"position past the end", good, 3, VDR_ERR_FILE_RANGE},
    };
    for (const auto& c : cases) {
        Put(c.bytes);
        std::vector<uint8_t> f(W * H, 0xEE);
        std::string e;
        EXPECT_EQ(Load(c.position, &f, &e), c.result) << c.what;
        EXPECT_FALSE(e.empty()) << c.what;
        EXPECT_EQ(f, std::vector<uint8_t>(W * H, 0xEE)) << c.what << ": buffer touched";
    }
    // Another frame size.
    Put(good);
    std::vector<uint8_t> big(6 * 2, 0xEE);
    std::string e;
    // 6 x 2 frames are also 12 bytes, yet the dimensions themselves are refused and named in the
    // message.
    EXPECT_EQ(ReadRawFrames(path, 6, 2, 1, {big.data()}, &e), VDR_ERR_FILE_SIZE);
    EXPECT_EQ(e, "\"" + path + "\" holds frames of 4 x 3, not 6 x 2");
    // A range of which only the first position exists loads nothing.
    std::vector<uint8_t> x(W * H, 0xEE), y(W * H, 0xEE);
    // Positions 2 and 3 are asked for but only 2 exists, so nothing is loaded, not even position
    // 2; the file itself still loads afterwards.
    EXPECT_EQ(ReadRawFrames(path, W, H, 2, {x.data(), y.data()}, &e), VDR_ERR_FILE_RANGE);
    EXPECT_EQ(x, std::vector<uint8_t>(W * H, 0xEE));
    EXPECT_EQ(Load(1, &x), VDR_OK);
}

// A file is inspected without a board, and refused as a load refuses it.
TEST_F(RawFile, InspectionTellsSizeAndPositionsOfWholeFilesOnly) {
    for (int p = 1; p <= 3; ++p)
        ASSERT_EQ(Save(p, Frame(p)), VDR_OK);
    RawFileHeader h{};
    std::string e;
    ASSERT_EQ(InspectRawFile(path, &h, &e), VDR_OK) << e;
    EXPECT_EQ(std::vector<uint32_t>({h.width, h.height, h.frames}), std::vector<uint32_t>({W, H, 3}));
    auto truncated = Bytes();
    truncated.pop_back();
    auto lyingCount = Bytes();
    // Byte 32 is the low byte of the position count: 3 becomes 4, which claims more frames than
    // the 100 bytes hold.
    lyingCount[32] = 4;
    for (const auto& bytes : {truncated, lyingCount, std::vector<uint8_t>(80, 'x')}) {
        Put(bytes);
        e.clear();
        EXPECT_EQ(InspectRawFile(path, &h, &e), VDR_ERR_FILE_FORMAT);
        EXPECT_FALSE(e.empty());
    }
    fs::remove(path);
    // A missing file is an I/O failure, not a format failure.
    EXPECT_EQ(InspectRawFile(path, &h, &e), VDR_ERR_FILE_IO);
}

// A gap (position 4 of 2) is a range refusal and another size is a size refusal. A directory at
// `.part` blocks both a fresh save and an overwrite of position 2, so both go through that file
// and the original survives byte for byte.
TEST_F(RawFile, FailedOrRefusedSavesLeaveTheFileAsItWas) {
    for (int p = 1; p <= 2; ++p)
        ASSERT_EQ(Save(p, Frame(p)), VDR_OK);
    const auto before = Bytes();
    EXPECT_EQ(Save(4, Frame(4)), VDR_ERR_FILE_RANGE) << "a gap";
    EXPECT_EQ(Save(3, Frame(3, 6, 2), 6, 2), VDR_ERR_FILE_SIZE);
    // The new file cannot be written beside the old one: the old one survives.
    fs::create_directory(path + ".part");
    EXPECT_EQ(Save(1, Frame(9)), VDR_ERR_FILE_IO);
    EXPECT_EQ(Save(2, Frame(9)), VDR_ERR_FILE_IO);
    fs::remove(path + ".part");
    EXPECT_EQ(Bytes(), before);
    // Appending to a foreign file is refused without touching it.
    Put(std::vector<uint8_t>(100, 'x'));
    EXPECT_EQ(Save(2, Frame(2)), VDR_ERR_FILE_FORMAT);
    EXPECT_EQ(Bytes(), std::vector<uint8_t>(100, 'x'));
    // Missing file for a later position.
    fs::remove(path);
    // Without a file there is nothing to add position 2 to; the save fails and creates none.
    EXPECT_EQ(Save(2, Frame(2)), VDR_ERR_FILE_IO);
    EXPECT_FALSE(fs::exists(path));
}

} // namespace
} // namespace kavpci
