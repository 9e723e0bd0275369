// Raw buffer files (".BIN"): frames of one size at fixed positions behind a 64-byte header.
//
//   offset  size  content (integers little-endian)
//   0       8     magic "KAVRAW\r\n"
//   8       4     layout version, 1
//   12      4     header size, 64
//   16      4     frame width in pixels
//   20      4     frame height in pixels
//   24      4     bytes per pixel, 1
//   28      4     bytes per frame = width * height * bytes per pixel
//   32      4     number of positions held (n)
//   36      28    zero
//   64 + (p - 1) * bytes per frame: the frame at position p, 1 <= p <= n, rows top to bottom,
//                 no padding.
// The file is exactly 64 + n * bytes per frame long; anything else is damaged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kavpci {

struct RawFileHeader {
    char magic[8];
    uint32_t version;
    uint32_t headerSize;
    uint32_t width;
    uint32_t height;
    uint32_t bytesPerPixel;
    uint32_t frameBytes;
    uint32_t frames;
    uint8_t reserved[28];
};
static_assert(sizeof(RawFileHeader) == 64);
static_assert(offsetof(RawFileHeader, version) == 8);
static_assert(offsetof(RawFileHeader, width) == 16);
static_assert(offsetof(RawFileHeader, frameBytes) == 28);
static_assert(offsetof(RawFileHeader, frames) == 32);

inline constexpr char kRawMagic[8] = {'K', 'A', 'V', 'R', 'A', 'W', '\r', '\n'};
inline constexpr uint32_t kRawHeaderSize = 64;

std::vector<uint8_t> EncodeRawHeader(uint32_t width, uint32_t height, uint32_t frames);
// Result VDR_OK, VDR_ERR_FILE_FORMAT (not ours, damaged) or VDR_ERR_FILE_SIZE.
int DecodeRawHeader(const uint8_t* bytes, size_t size, RawFileHeader* out);

// Writes `count` frames of width x height bytes, read from frames[i], at positions
// position .. position + count - 1. Position 1 makes a new file (written beside the old one
// and renamed over it when complete); a later position needs an existing file of the same
// frame size and may extend it by at most the positions written (no gaps). On failure the
// file that was there is left as it was. Returns VDR_OK or a VDR_ERR_FILE_* code; `error`
// gets the details.
int WriteRawFrames(const std::string& path, int width, int height, int position,
                   const std::vector<const uint8_t*>& frames, std::string* error);

// Checks that the file is ours and whole, and fills `header`; VDR_OK or the code of
// ReadRawFrames' refusals (the file is not read further).
int InspectRawFile(const std::string& path, RawFileHeader* header, std::string* error);

// Reads positions position .. position + count - 1 into frames[i]. Every check (the file is
// ours, whole, of this frame size and holds the positions) is made before the first byte is
// stored: a refused file changes no frame. A read error of the disk after that may leave the
// frames partly loaded.
int ReadRawFrames(const std::string& path, int width, int height, int position,
                  const std::vector<uint8_t*>& frames, std::string* error);

} // namespace kavpci
