// Feeds arbitrary text to the event-list and block-information parsers, and exercises the
// block/position mapping of whatever parses.
#include "StrataModel.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The log sink is installed once per process with a lambda that drops each message.
    static bool init = [] {
        strata::SetStrataLogSink([](const std::string&) {});
        return true;
    }();
    (void)init;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto frames = strata::ParseEventFrameList(text);
    (void)frames;
    // The first input byte also picks the block-info type, from 0 to 3, so all four are reached
    // from the same text; empty input uses 0.
    const int16_t type = size > 0 ? static_cast<int16_t>(data[0] % 4) : 0;
    strata::BlockInfo info;
    if (strata::ParseBlockInfo(type, text, &info)) {
        // The probes include out-of-range positions (-1 and INT32_MAX).
        for (int32_t pos : {-1, 0, 1, 1000, INT32_MAX}) {
            size_t block = 0;
            int32_t frame = 0;
            if (info.PosToFrame(pos, &block, &frame)) {
                int32_t back = 0;
                // Any position that maps to a frame must map back, and a failure traps so the
                // fuzzer records it.
                if (!info.FrameToPos(info.blocks[block].number, frame, &back)) __builtin_trap();
            }
        }
        (void)info.StartOf(info.blocks.size());
    }
    return 0;
}
