/*
 * Checks the camera link's byte frames: each frame is 0x02, a register byte, a length byte, the
 * data least significant byte first, a check byte and 0x03. A read sets the length byte's top bit
 * and sends no data. The check byte is the XOR of the register, length and data bytes: for a timer
 * 1 read, 0xA6 ^ 0x83 = 0x25. Replies are parsed from offset 4 as a little-endian number or as
 * text capped at 16 characters.
 */
#include "KavikProtocol.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace KavikProtocol;
using Bytes = std::vector<uint8_t>;

// 16667 is 0x00411B, sent as 1B 41 00. Its check byte is 0xA6 ^ 0x03 ^ 0x1B ^ 0x41 ^ 0x00 = 0xFF.
TEST(KavikFrames, CommandBytesWithTheirCheckByte) {
    struct Case {
        const char* what;
        Bytes frame, expected;
    } cases[] = {
        {"read timer 1, 3 bytes", BuildRead(RegTimer1, 3), {0x02, 0xA6, 0x83, 0x25, 0x03}},
        {"read model text", BuildRead(RegModelInfo, TextBytes), {0x02, 0x02, 0x8F, 0x8D, 0x03}},
        {"read temperature", BuildRead(RegTemperature, 1), {0x02, 0x70, 0x81, 0xF1, 0x03}},
        {"gain 2", BuildWrite(RegGain, 2, 1), {0x02, 0xA5, 0x01, 0x02, 0xA6, 0x03}},
        {"AOI left 0x0123",
         BuildWrite(RegAOILeft, 0x0123, 2),
         {0x02, 0xA9, 0x02, 0x23, 0x01, 0x89, 0x03}},
        {"timer 1 16667",
         BuildWrite(RegTimer1, 16667, 3),
         {0x02, 0xA6, 0x03, 0x1B, 0x41, 0x00, 0xFF, 0x03}},
        {"sync setting 2 goes out as 4",
         BuildWrite(RegSyncOutput, SyncCode(2), 1),
         {0x02, 0xAC, 0x01, 0x04, 0xA9, 0x03}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.frame, c.expected) << c.what;
}

// Settings 0 and 1 pass through, while 2 and 3 become 4 and 5. Any other value, including
// negatives, becomes 0.
TEST(KavikFrames, SyncSettingsMapToRegisterCodes) {
    EXPECT_EQ(SyncCode(0), 0);
    EXPECT_EQ(SyncCode(1), 1);
    EXPECT_EQ(SyncCode(2), 4);
    EXPECT_EQ(SyncCode(3), 5);
    EXPECT_EQ(SyncCode(4), 0);
    EXPECT_EQ(SyncCode(-1), 0);
}

// The bytes are copied to the front of r.bytes, so the callers keep them within that array's size.
static Reply MakeReply(const Bytes& b) {
    Reply r;
    if (!b.empty()) std::memcpy(r.bytes, b.data(), b.size());
    return r;
}

// Only count bytes are read from offset 4. Trailing bytes such as 0x77 and 0xEE are ignored.
TEST(KavikReplies, NumbersFromOffsetFourLeastSignificantFirst) {
    EXPECT_EQ(ParseNumber(MakeReply({0, 0, 0, 0, 0x1B, 0x41, 0x00}), 3), 16667u);
    EXPECT_EQ(ParseNumber(MakeReply({0x02, 0xA8, 0x02, 0, 0x00, 0x05, 0x77}), 2), 0x0500u);
    EXPECT_EQ(ParseNumber(MakeReply({0x02, 0x70, 0x01, 0, 0x2A, 0xFF}), 1), 42u);
    EXPECT_EQ(ParseNumber(MakeReply({0x02, 0x05, 0x03, 0, 0x01, 0x02, 0x03, 0xEE}), 3), 0x030201u);
}

// "KAVIK II COLOUR HEAD" is 20 characters and keeps its first 16, so the trailing space remains. A
// zero byte ends the text early.
TEST(KavikReplies, TextIsCutAtSixteenCharacters) {
    Bytes b = {0x02, 0x02, 0x0F, 0x41};
    for (char c : std::string("KAVIK II COLOUR HEAD"))
        b.push_back(static_cast<uint8_t>(c)); // 20
    EXPECT_EQ(ParseText(MakeReply(b)), "KAVIK II COLOUR ");
    Bytes shortName = {0x02, 0x02, 0x0F, 0x41, 'K', 'I', 'I', 0, 'x'};
    EXPECT_EQ(ParseText(MakeReply(shortName)), "KII");
    // The reply is read as a text from its first byte: a zero before offset 4 ends it.
    Bytes zeroFirst = {0x00, 0x02, 0x0F, 0x41, 'K', 'I', 'I'};
    EXPECT_EQ(ParseText(MakeReply(zeroFirst)), "");
}

// Replies of fewer than 5 bytes give 0 and empty text for any count.
TEST(KavikReplies, ShortOrMissingReplyGivesZeroAndEmptyText) {
    // A cleared buffer with fewer than 5 bytes received.
    for (const Bytes& got : {Bytes{}, Bytes{0x02}, Bytes{0x02, 0x02, 0x8F, 0x41}}) {
        const Reply r = MakeReply(got);
        EXPECT_EQ(ParseNumber(r, 3), 0u);
        EXPECT_EQ(ParseText(r), "");
    }
    // A reply buffer filled with non-zero bytes everywhere is still cut at 16.
    Reply full;
    // With no zero byte anywhere, the 16-character cap alone ends the text.
    std::memset(full.bytes, 'A', sizeof full.bytes);
    EXPECT_EQ(ParseText(full).size(), 16u);
}
