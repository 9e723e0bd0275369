/*
 * Reads raw frame files back as a 64-byte header followed by width times height one-byte pixels,
 * and writes a sensor format file of 1280 x 1024 at 8 bits, with or without an RGGB pattern.
 */
#include "testsupport/frames.h"

#include "hardware/scene.h"

#include <fstream>
#include <iterator>
#include <vector>

namespace testsupport {

std::vector<uint8_t> ImageInRawFile(const std::filesystem::path& file, int width, int height) {
    constexpr size_t kHeader = 64;
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    // The size must match exactly. For 320 x 64 that is 64 + 20480 = 20544 bytes; one byte more or
    // less, or a missing file, gives an empty image.
    if (width <= 0 || height <= 0 || bytes.size() != kHeader + size_t(width) * height) return {};
    return std::vector<uint8_t>(bytes.begin() + kHeader, bytes.end());
}

int64_t FrameNumberInRawFile(const std::filesystem::path& file, int width, int height) {
    const std::vector<uint8_t> image = ImageInRawFile(file, width, height);
    // -3 keeps a bad file apart from whatever ReadFrameNumber returns for a readable image.
    if (image.empty()) return -3;
    return hardware::ReadFrameNumber(image.data(), width, height);
}

std::string WriteSensorFormat(const std::filesystem::path& folder, bool colour) {
    const std::filesystem::path file = folder / (colour ? "ColKavikSlave.fmt" : "MonKavikSlave.fmt");
    std::ofstream(file) << "kavik-format 1\nwidth 1280\nheight 1024\nbits 8\ncfa "
                        << (colour ? "RGGB" : "none") << "\n";
    return file.string();
}

} // namespace testsupport
