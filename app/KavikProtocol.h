// The Kavik II head's serial command protocol: frames, replies and the register map.
//
// Frame, host to head: 02, register, length, data (writes only, least significant byte first),
// check byte (XOR of register, length and data), 03. The length byte of a read is 0x80 plus the
// number of data bytes wanted. The head's reply carries numbers from offset 4, least
// significant byte first; a text is the reply read as a zero-terminated text, of which the
// characters at offsets 4 to 19 are the value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace KavikProtocol {

enum Register : uint8_t {
    RegModelInfo = 0x02,
    RegProductID = 0x03,
    RegSerialNumber = 0x04,
    RegVersion = 0x05,
    RegTemperature = 0x70,
    RegHeadMode = 0xA0,
    RegGain = 0xA5,
    RegTimer1 = 0xA6,
    RegTimer2 = 0xA7,
    RegAOITop = 0xA8,
    RegAOILeft = 0xA9,
    RegAOIHeight = 0xAA,
    RegAOIWidth = 0xAB,
    RegSyncOutput = 0xAC,
};

constexpr uint8_t STX = 0x02;
constexpr uint8_t ETX = 0x03;
constexpr int TextBytes = 15;    // the text registers
constexpr int ReplyRead = 26;    // bytes asked of the library per read
constexpr int ReplyBuffer = 102; // a text reply is read as at most 101 characters
constexpr int ReplyWaitMs = 100; // the head answers within this time

// The 5-byte read command for `bytes` data bytes (1 to 15).
std::vector<uint8_t> BuildRead(uint8_t reg, int bytes);
// The write command: `bytes` (1 to 3) data bytes of `value`, least significant first.
std::vector<uint8_t> BuildWrite(uint8_t reg, uint32_t value, int bytes);

// A reply buffer: cleared before each read, so that a short reply (or none) leaves zeros.
struct Reply {
    uint8_t bytes[ReplyBuffer] = {};
};
// The number in reply bytes 4 .. 3 + `bytes`.
uint32_t ParseNumber(const Reply& reply, int bytes);
// The text at offsets 4 to 19 of the reply read as a zero-terminated text.
std::string ParseText(const Reply& reply);

// Sync output setting 0..3 ("Always Off (Low)", "High During Exposure", "Always On (High)",
// "Low During Exposure") to its register code 0, 1, 4, 5; other settings give 0.
uint8_t SyncCode(int setting);

// ---- Over the capture library's serial calls (unit mask 1, 2, 4, 8) ----

// Drops bytes left from earlier replies, sends the read command, waits ReplyWaitMs through the
// runtime, reads the reply into a cleared buffer.
Reply Query(int mask, uint8_t reg, int bytes);
uint32_t ReadNumber(int mask, uint8_t reg, int bytes);
std::string ReadText(int mask, uint8_t reg);
// Sends the write command; no wait, no reply.
void Write(int mask, uint8_t reg, uint32_t value, int bytes);

} // namespace KavikProtocol
