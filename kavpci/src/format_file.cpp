/*
 * Parses sensor format text: one key and value per line. The first meaningful line must declare
 * format version 1, width, height, bits and cfa are required, and each key may appear only once.
 * Lines are trimmed first, and blank lines or lines starting with # are skipped. Errors name the
 * line, and the output is written only after every check has passed. LoadFormatFile reads the
 * whole file, capped near 64 KiB, and puts the path in front of any error.
 */
#include "format_file.h"

#include <charconv>
#include <fstream>
#include <set>
#include <sstream>

namespace kavpci {

namespace {

// Strips spaces, tabs and carriage returns at both ends; a line holding only these becomes empty.
std::string Trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

bool ParseInt(const std::string& s, int lo, int hi, int* out) {
    int v = 0;
    // from_chars takes no leading space or plus sign, and the whole text must be consumed, so
    // "640x" and " 640" fail. On failure out is left untouched.
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || v < lo || v > hi) return false;
    *out = v;
    return true;
}

} // namespace

bool ParseFormat(const std::string& text, SensorFormat* out, std::string* error) {
    SensorFormat f;
    std::set<std::string> seen;
    bool haveCfa = false;
    std::istringstream in(text);
    std::string raw;
    int lineNo = 0;
    auto fail = [&](const std::string& what) {
        *error = "line " + std::to_string(lineNo) + ": " + what;
        return false;
    };
    while (std::getline(in, raw)) {
        ++lineNo;
        const std::string line = Trim(raw);
        if (line.empty() || line[0] == '#') continue;
        // The key ends at the first space or tab. The rest, trimmed, is the value, which is empty
        // when the line holds only a key.
        const auto sp = line.find_first_of(" \t");
        const std::string key = line.substr(0, sp);
        const std::string value = sp == std::string::npos ? "" : Trim(line.substr(sp));
        // Tested before the key is inserted, so the version line must come first among the
        // non-comment lines.
        if (seen.empty() && key != "kavik-format") return fail("not a sensor format file");
        if (!seen.insert(key).second) return fail("\"" + key + "\" given twice");
        if (key == "kavik-format") {
            if (value != "1") return fail("format version \"" + value + "\" not supported");
        } else if (key == "name") {
            f.name = value;
        } else if (key == "width") {
            if (!ParseInt(value, 2, 8192, &f.width)) return fail("width must be 2 to 8192");
        } else if (key == "height") {
            if (!ParseInt(value, 2, 8192, &f.height)) return fail("height must be 2 to 8192");
        } else if (key == "bits") {
            if (!ParseInt(value, 8, 8, &f.bits)) return fail("only 8 bits per pixel supported");
        } else if (key == "cfa") {
            haveCfa = true;
            if (value == "none") {
                f.colour = false;
            } else if (value == "RGGB" || value == "GRBG" || value == "GBRG" || value == "BGGR") {
                f.colour = true;
                // The four patterns differ only in which column and which row the cell starts on,
                // each stored as 0 or 1. The render call adds the crop offset to this phase.
                f.phase = value == "RGGB"   ? BayerPhase{0, 0}
                          : value == "GRBG" ? BayerPhase{1, 0}
                          : value == "GBRG" ? BayerPhase{0, 1}
                                            : BayerPhase{1, 1};
            } else {
                return fail("cfa must be none, RGGB, GRBG, GBRG or BGGR");
            }
        } else {
            return fail("unknown key \"" + key + "\"");
        }
    }
    // Reached only when the text has no key lines at all; a missing version line is caught
    // earlier.
    if (seen.empty()) {
        *error = "empty file";
        return false;
    }
    // Checked by key, not by value. name is optional.
    for (const char* k : {"width", "height", "bits"})
        if (!seen.count(k)) {
            *error = std::string("\"") + k + "\" missing";
            return false;
        }
    if (!haveCfa) {
        *error = "\"cfa\" missing";
        return false;
    }
    *out = f;
    return true;
}

bool LoadFormatFile(const std::string& path, SensorFormat* out, std::string* error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *error = "format file \"" + path + "\" cannot be opened";
        return false;
    }
    std::string text;
    char buf[4096];
    // Reads in 4096-byte chunks. The final short read fails the stream but still reports a count,
    // so the loop keeps those bytes.
    while (file.read(buf, sizeof buf) || file.gcount() > 0) {
        text.append(buf, static_cast<size_t>(file.gcount()));
        // Checked after each append, so a file of up to 65536 bytes passes and any longer file
        // fails.
        if (text.size() > 64 * 1024) {
            *error = "format file \"" + path + "\" is too large";
            return false;
        }
    }
    std::string why;
    if (!ParseFormat(text, out, &why)) {
        *error = "format file \"" + path + "\": " + why;
        return false;
    }
    return true;
}

} // namespace kavpci
