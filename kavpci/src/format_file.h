// Sensor format files (".fmt"): what the head delivers, read by vdr_Vidoropen.
#pragma once

#include <string>

#include "render.h"

namespace kavpci {

struct SensorFormat {
    std::string name;
    int width = 0;
    int height = 0;
    int bits = 0;
    bool colour = false;
    BayerPhase phase; // meaningful when colour
};

// Parses the text of a format file. On failure returns false and sets `error` to a text that
// names the line and the problem.
bool ParseFormat(const std::string& text, SensorFormat* out, std::string* error);
// Reads and parses a file; errors name the file.
bool LoadFormatFile(const std::string& path, SensorFormat* out, std::string* error);

} // namespace kavpci
