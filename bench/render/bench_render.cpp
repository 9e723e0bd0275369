// Render of one 1280 x 1024 Bayer frame (demosaic, balance, gamma) into a 24-bit picture,
// against a memcpy of that picture and OpenCV's bilinear Bayer conversion of the same frame on
// one thread (when built with OpenCV), in the same run. BM_RenderRatios times them interleaved
// and reports the ratios of the total times (and, beside them, of the median times): render/opencv
// below 1 and render/memcpy at most 2 are the goals, and a shrink to 75 % must cost less than
// the full-size render (shrink75/render below 1).
//
// What is timed: this thread's processor time of one call each, turn about, so a loaded machine
// delays none of them more than the others. Each reads an input that is already in the caches
// (the raw frame, or for the memcpy the picture the render has just written) and writes an
// output that was last written one round earlier (3.75 MiB; the shrink 2.1 MiB into a picture
// of its own size, as the program draws, and "shrink75 wide" the same into the corner of a
// full-size picture); none allocates its output. The render uses the widest instruction set the
// processor has; BM_RenderColourPortable shows what one with AVX2 but not AVX-512 VBMI gets.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <numeric>
#include <vector>

#include "render.h"

#ifdef KAVIK_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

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

void RenderFull(Scene& s) {
    kavpci::RawImage im{s.raw.data(), W, H, W, true, {0, 0}};
    VdrDeviceContext dc{W, H, W * 3, s.picture.data()};
    kavpci::Render(im, kavpci::Rect{0, 0, W, H}, s.tables, dc, 0, 0, W, H);
}

void BM_RenderColour1280x1024(benchmark::State& state) {
    Scene& s = TheScene();
    for (auto _ : state) {
        RenderFull(s);
        benchmark::DoNotOptimize(s.picture.data());
        benchmark::ClobberMemory();
    }
    state.counters["fps"] = benchmark::Counter(state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderColour1280x1024)->Unit(benchmark::kMicrosecond);

void BM_RenderColourPortable(benchmark::State& state) {
    const kavpci::RenderIsa before = kavpci::LimitRenderIsa(kavpci::RenderIsa::Avx2);
    BM_RenderColour1280x1024(state);
    kavpci::LimitRenderIsa(before);
}
BENCHMARK(BM_RenderColourPortable)->Unit(benchmark::kMicrosecond);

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

// The shrink draws into a picture of its own size, as the program's pictures are; `wide` draws
// it into the corner of a full-size picture instead, whose rows it writes only in part.
void RenderShrink75(Scene& s, bool wide = false) {
    kavpci::RawImage im{s.raw.data(), W, H, W, true, {0, 0}};
    const int w = W * 3 / 4, h = H * 3 / 4;
    VdrDeviceContext dc{wide ? W : w, wide ? H : h, (wide ? W : w) * 3, s.copy.data()};
    kavpci::Render(im, kavpci::Rect{0, 0, W, H}, s.tables, dc, 0, 0, w, h);
}

void BM_RenderColourShrink75(benchmark::State& state) {
    Scene& s = TheScene();
    for (auto _ : state) {
        RenderShrink75(s);
        benchmark::DoNotOptimize(s.copy.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RenderColourShrink75)->Unit(benchmark::kMicrosecond);

#ifdef KAVIK_BENCH_OPENCV
void OpenCvBilinear(Scene& s, cv::Mat& out) {
    const cv::Mat raw(H, W, CV_8UC1, s.raw.data());
    cv::cvtColor(raw, out, cv::COLOR_BayerBG2BGR);
}

void BM_OpenCvBayerBilinear(benchmark::State& state) {
    cv::setNumThreads(1);
    Scene& s = TheScene();
    cv::Mat out(H, W, CV_8UC3);
    for (auto _ : state) {
        OpenCvBilinear(s, out);
        benchmark::DoNotOptimize(out.data);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_OpenCvBayerBilinear)->Unit(benchmark::kMicrosecond);
#endif

// The figures that matter, timed turn about so that a load on the machine hits each alike.
void BM_RenderRatios(benchmark::State& state) {
    Scene& s = TheScene();
#ifdef KAVIK_BENCH_OPENCV
    cv::setNumThreads(1);
    cv::Mat out(H, W, CV_8UC3);
#endif
    std::vector<uint8_t> copy(s.picture.size());
    // Each call's time, kept so that the medians can be shown beside the totals: on a shared
    // machine a few calls slowed by other programs move the totals, not the medians.
    std::vector<double> render, shrink, shrinkWide, memcpyTime, opencv;
    // This thread's processor time: a busy machine delays the wall clock, not this.
    auto cpu = [] {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
    };
    auto timed = [&](auto&& f) {
        const double t0 = cpu();
        f();
        benchmark::ClobberMemory();
        return cpu() - t0;
    };
    for (auto _ : state) {
        render.push_back(timed([&] { RenderFull(s); }));
        shrink.push_back(timed([&] { RenderShrink75(s); }));
        shrinkWide.push_back(timed([&] { RenderShrink75(s, true); }));
        memcpyTime.push_back(
            timed([&] { std::memcpy(copy.data(), s.picture.data(), copy.size()); }));
#ifdef KAVIK_BENCH_OPENCV
        opencv.push_back(timed([&] { OpenCvBilinear(s, out); }));
#endif
    }
    auto total = [](const std::vector<double>& v) {
        return std::accumulate(v.begin(), v.end(), 0.0);
    };
    auto median = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return v[v.size() / 2];
    };
    state.counters["render/memcpy"] = total(render) / total(memcpyTime);
    state.counters["shrink75/render"] = total(shrink) / total(render);
    state.counters["median render/memcpy"] = median(render) / median(memcpyTime);
    state.counters["median shrink75/render"] = median(shrink) / median(render);
    state.counters["shrink75 wide/render"] = total(shrinkWide) / total(render);
    if (!opencv.empty()) {
        state.counters["render/opencv"] = total(render) / total(opencv);
        state.counters["median render/opencv"] = median(render) / median(opencv);
    }
}
BENCHMARK(BM_RenderRatios)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
