// Render of one 1280 x 1024 Bayer frame (demosaic, balance, gamma) into a 24-bit picture,
// against a memcpy of that picture in the same run: the render should cost at most three
// copies. Compare the two "time" columns; "fps" is frames per second of each.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "render.h"

namespace {

constexpr int W = 1280, H = 1024;

struct Scene {
    std::vector<uint8_t> raw;
    std::vector<uint8_t> picture;
    std::vector<uint8_t> copy;
    kavpci::ChannelTables tables;
    Scene() : raw(W * H), picture(W * H * 3), copy(W * H * 3) {
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                raw[y * W + x] = static_cast<uint8_t>((x * 7 + y * 3) ^ (x >> 3));
        kavpci::Balance b;
        b.brightRef = {222, 127, 80};
        b.brightTarget = {222, 222, 222};
        b.gamma = 1.8;
        tables = kavpci::BuildTables(b);
    }
};

Scene& TheScene() {
    static Scene s;
    return s;
}

void BM_RenderColour1280x1024(benchmark::State& state) {
    Scene& s = TheScene();
    kavpci::RawImage im{s.raw.data(), W, H, W, true, {0, 0}};
    VdrDeviceContext dc{W, H, W * 3, s.picture.data()};
    for (auto _ : state) {
        kavpci::Render(im, kavpci::Rect{0, 0, W, H}, s.tables, dc, 0, 0, W, H);
        benchmark::DoNotOptimize(s.picture.data());
        benchmark::ClobberMemory();
    }
    state.counters["fps"] = benchmark::Counter(state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderColour1280x1024)->Unit(benchmark::kMicrosecond);

void BM_MemcpyPicture24(benchmark::State& state) {
    Scene& s = TheScene();
    for (auto _ : state) {
        std::memcpy(s.copy.data(), s.picture.data(), s.picture.size());
        benchmark::DoNotOptimize(s.copy.data());
        benchmark::ClobberMemory();
    }
    state.counters["fps"] = benchmark::Counter(state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MemcpyPicture24)->Unit(benchmark::kMicrosecond);

} // namespace
