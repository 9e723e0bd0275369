// The option string grammar, shared by the service key value "Vidor" and the option requests.
#pragma once

#include "vidordrv/layouts.h"

#include <cstddef>
#include <cstdint>

namespace vidordrv {

// Result of parsing: ok, or the position (byte offset) of the token that stopped the parse.
struct OptionParse {
    bool ok;
    size_t errorPos;
};

// Parses at most len bytes of text into opts; the text also ends at a zero byte, line feed or
// carriage return. Options before a rejected token stay applied.
OptionParse ParseOptionString(const char* text, size_t len, DriverOptions& opts);

// Narrows the UTF-16 registry value in place semantics: copies count units (the terminating zero
// included) to out as 8-bit characters; false when any unit has a nonzero high byte.
bool NarrowOptionText(const uint16_t* wide, size_t count, char* out);

} // namespace vidordrv
