// Files the capture library reads and writes, as a test prepares or reads them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// The picture in a raw buffer file (a 64-byte header, then width x height bytes); empty when
// the file is not that size.
std::vector<uint8_t> ImageInRawFile(const std::filesystem::path& file, int width, int height);

// The frame number the head's scene drew into a raw buffer file (a 64-byte header, then
// width x height bytes): -3 when the file is not that size, -1 when no number can be read.
int64_t FrameNumberInRawFile(const std::filesystem::path& file, int width, int height);

// Writes the sensor format file of a 1280 x 1024 8-bit head into folder ("ColKavikSlave.fmt"
// with a Bayer pattern, or "MonKavikSlave.fmt") and returns its path.
std::string WriteSensorFormat(const std::filesystem::path& folder, bool colour = true);

} // namespace testsupport
