/*
 * Tests a raw-image render that turns 8-bit mono or Bayer-mosaic frames into 24-bit pixels:
 * per-channel balance tables from BuildTables, bilinear demosaicing, source crops, nearest-pixel
 * stretching and clipping to the device context. Canvas surrounds each target with guard bytes so
 * stray writes show, and Mosaic builds raw input from a known picture. ReferencePixel is a slow
 * per-pixel model of the render. The EveryIsa tests compare every pixel against that model, and
 * against pinned hashes of whole canvases, once for each instruction set the processor has. The
 * instruction-set limit is set before each such test and restored after it.
 */
#include "render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kavpci {
namespace {

// Plain ints, so expected values computed in int or read from the tables compare directly; the
// defaulted == lets ASSERT_EQ take whole pixels.
struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};

// Lets gtest print pixels in failure messages.
std::ostream& operator<<(std::ostream& os, const Rgb& c) {
    return os << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// A 24-bit target with guard bytes all round, so writes outside the picture are caught. With
// `wholeLines` its rows are a multiple of 64 bytes apart and start 16 bytes into a cache line,
// as a wide picture's rows may.
struct Canvas {
    static constexpr int kGuard = 64;
    int width, height, stride;
    std::vector<uint8_t> mem;
    // Offset of the first pixel in mem: kGuard, plus the alignment shift when wholeLines is set.
    size_t base = kGuard;
    VdrDeviceContext dc;

    Canvas(int w, int h, bool wholeLines = false)
        : width(w), height(h), stride(wholeLines ? (w * 3 + 64) / 64 * 64 : w * 3 + 5) {
        // The extra 64 bytes absorb the shift of up to 63 made on the next line; 0xA5 marks every
        // byte the render must leave alone.
        mem.assign(static_cast<size_t>(stride) * h + 2 * kGuard + (wholeLines ? 64 : 0), 0xA5);
        // Moves the first pixel to an address 16 past a multiple of 64: if mem.data() + kGuard is
        // 40 past one, (16 - 40) & 63 = 40 and the pixel lands at 80, which is 16 past the next.
        if (wholeLines) base += (16 - reinterpret_cast<uintptr_t>(mem.data() + kGuard)) & 63;
        dc = {w, h, stride, mem.data() + base};
    }
    // Reads the pixel's three bytes in memory order as r, g, b, so every test requires the render
    // to write red first; there is no bounds check.
    Rgb At(int x, int y) const {
        const uint8_t* p = mem.data() + base + y * stride + x * 3;
        return {p[0], p[1], p[2]};
    }
    // Checks three areas: everything before base, everything after the last row (including the
    // alignment spare), and each row's padding between width * 3 and stride.
    bool GuardsIntact() const {
        for (size_t i = 0; i < base; ++i)
            if (mem[i] != 0xA5) return false;
        for (size_t i = base + static_cast<size_t>(stride) * height; i < mem.size(); ++i)
            if (mem[i] != 0xA5) return false;
        for (int y = 0; y < height; ++y)
            for (int i = width * 3; i < stride; ++i)
                if (mem[base + y * stride + i] != 0xA5) return false;
        return true;
    }
};

// Bayer mosaic of a picture given per pixel and colour.
template <typename F> std::vector<uint8_t> Mosaic(int w, int h, BayerPhase phase, F colourAt) {
    std::vector<uint8_t> raw(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // rx marks red columns and ry red rows, so phase {0, 0} puts red at (0, 0) and {1, 0}
            // puts it at (1, 0); blue sits where both are false and green on the other two cells.
            const bool rx = ((x + phase.x) & 1) == 0, ry = ((y + phase.y) & 1) == 0;
            const Rgb c = colourAt(x, y);
            raw[y * w + x] = static_cast<uint8_t>(rx && ry ? c.r : (!rx && !ry) ? c.b : c.g);
        }
    return raw;
}

// Default Balance yields pass-through tables, as the next test checks; other tests use them to see
// demosaicing and sampling without balance.
const ChannelTables kIdentity = BuildTables(Balance{});

TEST(BalanceTables, ZeroBalanceAndGammaOneIsIdentity) {
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 256; ++v)
            ASSERT_EQ(kIdentity.lut[c][v], v);
}

// Each channel is scaled so its reference reaches the target, linearly through zero: blue 40 * 222
// / 80 = 111, and 200 would give 555, which must clamp to 255.
TEST(BalanceTables, WhiteReferenceScalesEachChannelToItsTarget) {
    Balance b;
    b.brightRef = {222, 127, 80}; // tungsten
    b.brightTarget = {222, 222, 222};
    const auto t = BuildTables(b);
    EXPECT_EQ(t.lut[0][222], 222);
    EXPECT_EQ(t.lut[1][127], 222);
    EXPECT_EQ(t.lut[2][80], 222);
    EXPECT_EQ(t.lut[2][40], 111);
    EXPECT_EQ(t.lut[2][200], 255) << "saturates instead of wrapping";
    EXPECT_EQ(t.lut[0][0], 0);
}

// Values at or below the dark reference map to 0, the rest stretch over 0..255, and gamma 2 then
// applies a square root.
TEST(BalanceTables, DarkReferenceAndGamma) {
    Balance b;
    b.darkRef = {20, 20, 20};
    b.gamma = 2.0;
    const auto t = BuildTables(b);
    EXPECT_EQ(t.lut[0][10], 0);
    EXPECT_EQ(t.lut[0][20], 0);
    EXPECT_EQ(t.lut[0][255], 255);
    // (137.5 - 20) / 235 * 255 = 127.5 linear, then gamma 2: 255 * sqrt(0.5) = 180.3
    const double lin = (137 - 20) * 255.0 / 235.0;
    // The expected value uses the same formula rather than a literal: 117 * 255 / 235 = 126.97,
    // sqrt(126.97 / 255) * 255 = 179.9, rounded to 180.
    EXPECT_EQ(t.lut[1][137], std::lround(255.0 * std::sqrt(lin / 255.0)));
}

TEST(BalanceTables, DegenerateReferencesDoNotDivideByZero) {
    Balance b;
    b.darkRef = {50, 50, 50};
    b.brightRef = {50, 0, 255};
    b.brightTarget = {200, 200, 200};
    const auto t = BuildTables(b);
    EXPECT_EQ(t.lut[0][255], 255); // reference at the dark level: full range kept
    // Green's reference 0 lies below the dark level, so it also keeps the full range instead of
    // dividing by a zero or negative span.
    EXPECT_EQ(t.lut[1][255], 255);
    // Blue's references are usable, so its reference 255 maps to its target 200.
    EXPECT_EQ(t.lut[2][255], 200);
}

// A flat colour must survive demosaicing at every pixel, edges included, since mirrored neighbours
// hold the same values; sizes cover odd widths and heights, the 2x2 minimum and a 131x3 strip.
TEST(Demosaic, FlatColourComesBackEverywhereForEveryPhaseAndOddSizes) {
    const Rgb flat{200, 100, 50};
    for (BayerPhase phase :
         {BayerPhase{0, 0}, BayerPhase{1, 0}, BayerPhase{0, 1}, BayerPhase{1, 1}})
        for (auto [w, h] : {std::pair{8, 6}, std::pair{7, 5}, std::pair{2, 2}, std::pair{3, 9},
                            std::pair{131, 3}}) {
            auto raw = Mosaic(w, h, phase, [&](int, int) { return flat; });
            // Fields are pixels, width, height, stride, colour and phase, the order ReferencePixel
            // reads; here the stride equals the width.
            RawImage im{raw.data(), w, h, w, true, phase};
            Canvas cv(w, h);
            // Arguments: image, source rectangle (left, top, right exclusive, bottom exclusive),
            // tables, device context, then target x, y, width and height.
            ASSERT_EQ(Render(im, Rect{0, 0, w, h}, kIdentity, cv.dc, 0, 0, w, h), VDR_OK);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    ASSERT_EQ(cv.At(x, y), flat) << "phase " << phase.x << phase.y << " size " << w
                                                 << "x" << h << " at " << x << "," << y;
            EXPECT_TRUE(cv.GuardsIntact());
        }
}

// The border is skipped because mirrored neighbours do not continue a plane; every plane stays
// below 256 for these sizes (largest is blue at (199, 4): 212), so no clamping interferes.
TEST(Demosaic, LinearRampIsReconstructedExactlyInsideTheImage) {
    // Bilinear interpolation reproduces a plane exactly; each channel its own plane.
    auto plane = [](int x, int y) { return Rgb{x + 2 * y + 10, x + y + 5, x + 3 * y + 1}; };
    // Widths beyond 64 go through the wide table lookups where the processor has them.
    for (auto [phase, w, h] :
         {std::tuple{BayerPhase{0, 0}, 33, 12}, std::tuple{BayerPhase{1, 1}, 33, 12},
          std::tuple{BayerPhase{1, 0}, 150, 6}, std::tuple{BayerPhase{0, 1}, 200, 5}}) {
        auto raw = Mosaic(w, h, phase, plane);
        RawImage im{raw.data(), w, h, w, true, phase};
        Canvas cv(w, h);
        ASSERT_EQ(Render(im, Rect{0, 0, w, h}, kIdentity, cv.dc, 0, 0, w, h), VDR_OK);
        for (int y = 1; y < h - 1; ++y)
            for (int x = 1; x < w - 1; ++x)
                ASSERT_EQ(cv.At(x, y), plane(x, y)) << x << "," << y;
    }
}

TEST(Demosaic, CroppedSourceKeepsTheColoursOfTheFullImage) {
    // A crop starting on an odd column still renders the colours of the cells it covers.
    const int w = 16, h = 8;
    // Columns 0..7 are red and 8..15 blue; the crop below covers columns 1..5 and rows 3..6, whose
    // neighbours all lie in the red half.
    auto raw = Mosaic(w, h, {0, 0}, [](int x, int) {
        return x < 8 ? Rgb{250, 0, 0} : Rgb{0, 0, 250};
    });
    RawImage im{raw.data(), w, h, w, true, {0, 0}};
    Canvas cv(5, 4);
    // Column 1 is a green cell of the full image, so the render must keep the image's own phase
    // for the crop instead of starting the pattern afresh at the crop's corner.
    ASSERT_EQ(Render(im, Rect{1, 3, 6, 7}, kIdentity, cv.dc, 0, 0, 5, 4), VDR_OK);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(cv.At(x, y), (Rgb{250, 0, 0}));
}

// The render written out pixel by pixel, the plain way: every raw sample through the table of
// its own colour, bilinear over those with neighbours mirrored across the image's edge, and each
// target pixel taking the nearest source pixel below its position.
Rgb ReferencePixel(const RawImage& im, const ChannelTables& t, int x, int y) {
    // Reflects one step past an edge onto the pixel beside the edge pixel (n = 5: -1 gives 1, 5
    // gives 3); with n = 1 both go to 0. Only offsets of one are handled.
    auto mirror = [](int v, int n) {
        return v < 0 ? (n > 1 ? 1 : 0) : v >= n ? (n > 1 ? n - 2 : 0) : v;
    };
    // 0 red, 1 green, 2 blue, by the same rule as Mosaic; the index also selects the table row.
    auto colourOf = [&](int sx, int sy) {
        const bool rx = ((sx + im.phase.x) & 1) == 0, ry = ((sy + im.phase.y) & 1) == 0;
        return rx && ry ? 0 : (!rx && !ry) ? 2 : 1;
    };
    const uint8_t* row = im.pixels + static_cast<size_t>(y) * im.stride;
    // Mono: the one raw byte goes through all three channel tables.
    if (!im.colour) return {t.lut[0][row[x]], t.lut[1][row[x]], t.lut[2][row[x]]};
    // Each neighbour is balanced through the table of its own colour before interpolating, so
    // balance comes before demosaicing.
    auto m = [&](int dx, int dy) {
        const int sx = mirror(x + dx, im.width), sy = mirror(y + dy, im.height);
        return int(t.lut[colourOf(sx, sy)][im.pixels[static_cast<size_t>(sy) * im.stride + sx]]);
    };
    const int c = m(0, 0);
    // Averages round half up: (3 + 4 + 1) >> 1 = 4, and the four-way sums add 2 before >> 2.
    const int hor2 = (m(-1, 0) + m(1, 0) + 1) >> 1, ver2 = (m(0, -1) + m(0, 1) + 1) >> 1;
    const int cross = (m(-1, 0) + m(1, 0) + m(0, -1) + m(0, 1) + 2) >> 2;
    const int diag = (m(-1, -1) + m(1, -1) + m(-1, 1) + m(1, 1) + 2) >> 2;
    switch (colourOf(x, y)) {
    case 0:
        return {c, cross, diag};
    case 2:
        return {diag, cross, c};
    default:
        // green: on a red row red lies left and right, on a blue row above and below
        return ((y + im.phase.y) & 1) == 0 ? Rgb{hor2, c, ver2} : Rgb{ver2, c, hor2};
    }
}

// Runs a test once for each instruction set this processor has, as the widest the render may
// use, so that the narrower paths a smaller processor takes are checked here too.
struct EveryIsa : ::testing::TestWithParam<RenderIsa> {
    // LimitRenderIsa returns the limit in force, which TearDown puts back so later tests are not
    // left restricted.
    void SetUp() override { before = LimitRenderIsa(GetParam()); }
    void TearDown() override { LimitRenderIsa(before); }
    RenderIsa before{};
};

// Keeps each set not above RenderIsaAvailable(), relying on the enum running from narrowest to
// widest.
std::vector<RenderIsa> IsasHere() {
    std::vector<RenderIsa> here;
    for (RenderIsa isa :
         {RenderIsa::Plain, RenderIsa::Ssse3, RenderIsa::Avx2, RenderIsa::Avx512Vbmi})
        if (isa <= RenderIsaAvailable()) here.push_back(isa);
    return here;
}

// Names each instance after its instruction set; "Unknown" covers values outside the switch.
INSTANTIATE_TEST_SUITE_P(Isa, EveryIsa, ::testing::ValuesIn(IsasHere()),
                         [](const ::testing::TestParamInfo<RenderIsa>& info) {
                             switch (info.param) {
                             case RenderIsa::Plain:
                                 return std::string("Plain");
                             case RenderIsa::Ssse3:
                                 return std::string("Ssse3");
                             case RenderIsa::Avx2:
                                 return std::string("Avx2");
                             case RenderIsa::Avx512Vbmi:
                                 return std::string("Avx512Vbmi");
                             }
                             return std::string("Unknown");
                         });

// 7 frames x 9 targets x 2 tables x 2 canvas layouts make 252 renders per instruction set, each
// checked for guard damage and then pixel by pixel against ReferencePixel.
TEST_P(EveryIsa, MatchesThePlainRenderOnEveryPixelOfFramesAndStretches) {
    Balance b;
    b.brightRef = {222, 127, 80};
    b.brightTarget = {222, 222, 222};
    b.darkRef = {9, 4, 12};
    b.gamma = 1.8;
    const ChannelTables balanced = BuildTables(b);
    struct Frame {
        int w, h;
        bool colour;
        BayerPhase phase;
    };
    const Frame frames[] = {
        {256, 40, true, {0, 0}}, {333, 77, true, {1, 0}}, {130, 97, true, {0, 1}},
        {97, 64, true, {1, 1}},  {2, 2, true, {0, 0}},    {1, 5, true, {1, 0}},
        {161, 33, false, {}},
    };
    uint32_t seed = 12345;
    for (const Frame& f : frames) {
        // Rows are padded by 7 bytes that also get random values; the reference never reads them,
        // so any that reached the output would show as mismatches.
        const int stride = f.w + 7;
        std::vector<uint8_t> raw(static_cast<size_t>(stride) * f.h);
        for (auto& v : raw) {
            seed = seed * 1664525u + 1013904223u;
            // Takes the top byte of the LCG state, whose low bits repeat with short periods; the
            // fixed seed makes every run render the same data.
            v = static_cast<uint8_t>(seed >> 24);
        }
        const RawImage im{raw.data(), f.w, f.h, stride, f.colour, f.phase};
        struct Target {
            Rect src;
            int x, y, w, h; // target rectangle on a canvas of cw x ch
            int cw, ch;
        };
        const Rect all{0, 0, f.w, f.h};
        // Right and bottom are kept past left and top so even the 1x5 and 2x2 frames get a
        // non-empty crop; for 256x40 the crop is {85, 10, 253, 39}.
        const Rect crop{f.w / 3, f.h / 4, std::max(f.w / 3 + 1, f.w - 3),
                        std::max(f.h / 4 + 1, f.h - 1)};
        const Target targets[] = {
            {all, 0, 0, f.w, f.h, f.w, f.h},                         // full size
            {all, 0, 0, f.w * 3 / 4 + 1, f.h * 3 / 4 + 1, f.w, f.h}, // shrink
            {all, 0, 0, f.w / 2 + 1, f.h, f.w, f.h},                 // narrower only
            {all, 0, 0, f.w * 2, f.h * 3 / 2 + 1, f.w * 2, f.h * 2}, // enlarge
            {crop, 0, 0, crop.Width(), crop.Height(), crop.Width(), crop.Height()},
            {crop, -5, -3, crop.Width() * 2 / 3 + 1, crop.Height() + 4, 40, 30}, // clipped
            {all, 0, 0, std::max(1, f.w / 7), 3, f.w, f.h},                  // far below a third
            {all, 0, 0, f.w * 5 + 3, f.h, f.w * 6, f.h},                     // five times as wide
            {crop, 2, 1, crop.Width() * 5 / 8 + 1, crop.Height(), f.w, f.h}, // odd shrink
        };
        for (const ChannelTables* t : {&kIdentity, &balanced}) {
            for (const Target& tg : targets)
                for (bool wholeLines : {false, true}) {
                    SCOPED_TRACE(::testing::Message()
                                 << f.w << "x" << f.h << " phase " << f.phase.x << f.phase.y
                                 << " src " << tg.src.left << "," << tg.src.top << " to " << tg.w
                                 << "x" << tg.h << (wholeLines ? " on whole lines" : ""));
                    Canvas cv(tg.cw, tg.ch, wholeLines);
                    ASSERT_EQ(Render(im, tg.src, *t, cv.dc, tg.x, tg.y, tg.w, tg.h), VDR_OK);
                    ASSERT_TRUE(cv.GuardsIntact());
                    int wrong = 0;
                    // Visits only the part of the target that lies on the canvas, matching the
                    // clipping the render must do.
                    for (int ty = std::max(tg.y, 0); ty < std::min(tg.y + tg.h, tg.ch); ++ty)
                        for (int tx = std::max(tg.x, 0); tx < std::min(tg.x + tg.w, tg.cw); ++tx) {
                            // Nearest source pixel at or before the position, counted from the
                            // unclipped target origin: 256 source columns onto 193 map tx = 192 to
                            // 192 * 256 / 193 = 254.
                            const int sx = tg.src.left + (tx - tg.x) * tg.src.Width() / tg.w;
                            const int sy = tg.src.top + (ty - tg.y) * tg.src.Height() / tg.h;
                            const Rgb want = ReferencePixel(im, *t, sx, sy);
                            // Only the first three mismatches per render are reported, to keep a
                            // broken path from flooding the log.
                            if (cv.At(tx, ty) != want && ++wrong <= 3)
                                ADD_FAILURE()
                                    << "target (" << tx << ", " << ty << "): " << cv.At(tx, ty)
                                    << ", the plain render gives " << want;
                        }
                    EXPECT_EQ(wrong, 0);
                }
        }
    }
}

// Whole canvases (guards and untouched bytes included) of frames large and tiny, every Bayer
// phase, padded strides, odd crops and stretch factors, hashed and compared with the hashes this
// render gave before its fast paths were written: any changed byte fails.
// FNV-1a taken eight bytes at a time (fast enough for big canvases in a sanitized build).
uint64_t Fnv1a(const std::vector<uint8_t>& bytes, uint64_t h = 14695981039346656037ull) {
    // Whole words are read with memcpy, so no alignment is needed, in host byte order, so the
    // pinned values hold only for that byte order.
    size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes.data() + i, 8);
        h = (h ^ word) * 1099511628211ull;
    }
    // Bytes left after the last whole word are folded in one at a time.
    for (; i < bytes.size(); ++i)
        h = (h ^ bytes[i]) * 1099511628211ull;
    return h;
}

struct PinnedFrame {
    const char* name;
    int w, h, stride;
    bool colour;
    BayerPhase phase;
    int pattern;                  // 0 noise, 1 diagonal bands, 2 hard stripes
    // Each pin chains the hashes of the identity-table and scrambled-table canvases for one
    // target.
    std::array<uint64_t, 9> pins; // one hash for each of PinnedTargets, both tables
};

// Seeds from the frame's size so each frame's noise is fixed; the LCG advances for every byte,
// padding included, whatever the pattern.
std::vector<uint8_t> PinnedRaw(const PinnedFrame& f) {
    std::vector<uint8_t> raw(static_cast<size_t>(f.stride) * f.h);
    uint32_t seed = static_cast<uint32_t>(f.w * 7919 + f.h);
    for (int y = 0; y < f.h; ++y)
        for (int x = 0; x < f.stride; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = static_cast<int>(seed >> 24);
            // Bands wrap through the uint8_t store; stripes alternate 250 and 5 in cells three
            // columns wide and two rows high, with the low two bits jittered.
            const int v = f.pattern == 0   ? noise
                          : f.pattern == 1 ? ((x * 7 + y * 3) ^ (x >> 3))
                                           : (((x / 3 + y / 2) & 1) ? 250 : 5) ^ (noise & 3);
            raw[static_cast<size_t>(y) * f.stride + x] = static_cast<uint8_t>(v);
        }
    return raw;
}

struct PinnedTarget {
    const char* name;
    Rect src;
    int x, y, w, h, cw, ch;
};

std::vector<PinnedTarget> PinnedTargets(int w, int h) {
    const Rect all{0, 0, w, h};
    // Trims one pixel at the left and top and two at the right and bottom when the size allows
    // (97x64 gives {1, 1, 95, 62}), and never becomes empty (1 wide gives 0..1).
    const Rect odd{w > 2 ? 1 : 0, h > 2 ? 1 : 0, std::max(1, w - (w > 4 ? 2 : 0)),
                   std::max(1, h - (h > 4 ? 2 : 0))};
    const int ow = odd.Width(), oh = odd.Height();
    return {
        {"full", all, 0, 0, w, h, w, h},
        {"shrink 75%", all, 0, 0, std::max(1, w * 3 / 4), std::max(1, h * 3 / 4), w, h},
        {"half", all, 0, 0, std::max(1, w / 2), std::max(1, h / 2), w, h},
        {"third", all, 0, 0, w / 3 + 1, h / 3 + 1, w, h},
        {"enlarge", all, 0, 0, w * 2, h * 3 / 2 + 1, w * 2, h * 2},
        {"odd crop", odd, 0, 0, ow, oh, ow, oh},
        {"odd crop shrunk, offset", odd, 3, 2, ow * 4 / 5 + 1, oh * 5 / 7 + 1, ow + 4, oh + 3},
        {"clipped left and top", all, -5, -3, w * 4 / 5 + 1, h, w, h},
        {"clipped right and bottom", odd, w / 2, h / 3, ow, oh * 2, w, h},
    };
}

TEST_P(EveryIsa, EveryByteAsBeforeAcrossFramesPhasesCropsAndStretches) {
    const PinnedFrame frames[] = {
        {"1280x1024 bands",
         1280,
         1024,
         1280,
         true,
         {0, 0},
         1,
         {0x1dfcd51a454dae96ull, 0xed33708368105a0aull, 0xfb5e9db1f90b65d9ull,
          0x19c6c5c4dd12687full, 0x670827d173eb432eull, 0xb4658d2e87268a37ull,
          0x90e07e6f4127dab5ull, 0xc06a11217a0e43c5ull, 0x1f57833682ad161cull}},
        {"1280x1024 noise",
         1280,
         1024,
         1280,
         true,
         {1, 1},
         0,
         {0xc0d83d628e84de66ull, 0xe267d75765e08737ull, 0xf713ed176d61099dull,
          0x881594ac758c4af3ull, 0xd85498694f210262ull, 0x82a7612973d06766ull,
          0x0d0f8b2a165d72beull, 0x676017b81a2e8768ull, 0xe8497387bab8c17eull}},
        {"333x77 noise",
         333,
         77,
         340,
         true,
         {1, 0},
         0,
         {0x9dad8c47176ada79ull, 0x7ff3f369c39ff318ull, 0x6b054e5a8989c571ull,
          0x971b8a636b9b7b52ull, 0x37b137a7b6f06f89ull, 0xef7e93d983e87c51ull,
          0x2d15fefce7524301ull, 0xae643ebca3f5c9f8ull, 0x0a084c18ddd46c55ull}},
        {"130x97 stripes",
         130,
         97,
         130,
         true,
         {0, 1},
         2,
         {0x4e0595dccd65a15eull, 0xe6cc755eee3506a5ull, 0xeb3838aac3636689ull,
          0x070c50496043e57full, 0xb2cd5cdffd4624cbull, 0x7be6d10b8704a48eull,
          0xfce8d38b118fe5fcull, 0x7d50a52fd6d3196eull, 0xc6dabe2e17459ba4ull}},
        {"97x64 noise",
         97,
         64,
         101,
         true,
         {1, 1},
         0,
         {0x983a0e6b4bc1e2f3ull, 0x72b55724ab2de829ull, 0x0a212634d4f388abull,
          0x13cca22d49ac1648ull, 0xee80bf6a836a2238ull, 0x39b555e215529b31ull,
          0x6590fb47e3753232ull, 0x95575ba2be29fcf2ull, 0x2de4e5ba2b8b6077ull}},
        {"65x3 stripes",
         65,
         3,
         65,
         true,
         {0, 0},
         2,
         {0xf3f9dac0d470f98eull, 0xe9646acd0136acccull, 0x80679805ddad697cull,
          0x2776554866d02475ull, 0x499ae7b32b7fa0faull, 0x71541c9fbd199ed9ull,
          0x7c18b3bf04122afaull, 0x3d0e3060af87eb4bull, 0x86427e725f85c2dbull}},
        {"2x2 noise",
         2,
         2,
         3,
         true,
         {1, 0},
         0,
         {0xbd4f5448b958d9dbull, 0x488a5ea5dae133c7ull, 0x488a5ea5dae133c7ull,
          0x488a5ea5dae133c7ull, 0xba748dad7a5398ffull, 0xbd4f5448b958d9dbull,
          0xc06a04d2933d8344ull, 0x1249074b2e5d8d15ull, 0x446e8fb3ae0d9119ull}},
        {"1x5 noise",
         1,
         5,
         1,
         true,
         {0, 1},
         0,
         {0xe9bd220ca069820eull, 0x3cf9e555687a1c31ull, 0xc322bd9ac1c529caull,
          0xc322bd9ac1c529caull, 0xdb445a1913ba4e7bull, 0xc580bc96b4a06b10ull,
          0xccf431c5d6ba5765ull, 0xa3d1848a324a3f67ull, 0xe9abf1ec75ce3e7dull}},
        {"161x33 mono",
         161,
         33,
         163,
         false,
         {},
         0,
         {0xe1cd66a8238e99a4ull, 0xc2b106a46fa7b19eull, 0x13414e9af069264dull,
          0x5681f734219ea51dull, 0x169ac9ca20e4998bull, 0xb375b18006b2dbdeull,
          0x4caedcc6bf43bce1ull, 0xa6164940d6823bbcull, 0xfef642bf1560a429ull}},
    };
    // Random tables, so any mix-up of which channel's table a sample uses changes the bytes.
    ChannelTables scrambled;
    uint32_t seed = 99;
    for (auto& lut : scrambled.lut)
        for (auto& v : lut) {
            seed = seed * 1664525u + 1013904223u;
            v = static_cast<uint8_t>(seed >> 24);
        }
    for (const PinnedFrame& f : frames) {
        const std::vector<uint8_t> raw = PinnedRaw(f);
        const RawImage im{raw.data(), f.w, f.h, f.stride, f.colour, f.phase};
        std::vector<uint64_t> got;
        for (const PinnedTarget& tg : PinnedTargets(f.w, f.h)) {
            // Starts from the default FNV start value and chains both table renders into one hash.
            uint64_t h = 14695981039346656037ull;
            for (const ChannelTables* t :
                 {&kIdentity, static_cast<const ChannelTables*>(&scrambled)}) {
                // Default layout only: its base does not depend on where the buffer lands, so the
                // hashed bytes, guards included, are the same on every run.
                Canvas cv(tg.cw, tg.ch);
                ASSERT_EQ(Render(im, tg.src, *t, cv.dc, tg.x, tg.y, tg.w, tg.h), VDR_OK)
                    << f.name << ", " << tg.name;
                h = Fnv1a(cv.mem, h);
            }
            got.push_back(h);
        }
        // Compared after all targets so each mismatched target of a frame is reported.
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i], f.pins[i]) << f.name << ", " << PinnedTargets(f.w, f.h)[i].name;
    }
}

struct MonoFixture : ::testing::Test {
    int w = 20, h = 10;
    std::vector<uint8_t> raw;
    RawImage im;
    void SetUp() override {
        raw.resize(w * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                raw[y * w + x] = static_cast<uint8_t>(y * 20 + x);
        im = RawImage{raw.data(), w, h, w, false, {}};
    }
    int Src(int x, int y) const { return raw[y * w + x]; }
};

// A grey source still comes out coloured, because each channel uses its own table.
TEST_F(MonoFixture, MonoGoesThroughEachChannelTable) {
    Balance b;
    b.brightRef = {100, 200, 50};
    b.brightTarget = {200, 200, 200};
    const auto t = BuildTables(b);
    Canvas cv(w, h);
    ASSERT_EQ(Render(im, Rect{0, 0, w, h}, t, cv.dc, 0, 0, w, h), VDR_OK);
    const int v = Src(5, 3);
    EXPECT_EQ(cv.At(5, 3), (Rgb{t.lut[0][v], t.lut[1][v], t.lut[2][v]}));
}

TEST_F(MonoFixture, SourceRectangleEdgesAndCrop) {
    Rect r;
    // -1 for every edge selects the whole image.
    ASSERT_TRUE(ResolveSourceRect(-1, -1, -1, -1, w, h, &r));
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.right, w);
    EXPECT_EQ(r.bottom, h);
    // Selects columns 8..17 and all rows; drawn 1:1 onto a 10-wide canvas, so target column 0 is
    // source column 8.
    ASSERT_TRUE(ResolveSourceRect(8, -1, 18, -1, w, h, &r));
    Canvas cv(10, h);
    ASSERT_EQ(Render(im, r, kIdentity, cv.dc, 0, 0, 10, h), VDR_OK);
    EXPECT_EQ(cv.At(0, 0).r, Src(8, 0));
    EXPECT_EQ(cv.At(9, 9).g, Src(17, 9));
    // Outside the image or empty: refused.
    for (auto [l, t, rr, b] : {std::tuple{0, 0, w + 1, h}, std::tuple{-2, 0, 5, 5},
                               std::tuple{5, 0, 5, h}, std::tuple{0, 4, w, 3}})
        EXPECT_FALSE(ResolveSourceRect(l, t, rr, b, w, h, &r))
            << l << " " << t << " " << rr << " " << b;
}

// Doubling maps target (x, y) to (x * 20 / 40, y * 10 / 20) = (x / 2, y / 2); halving maps (3, 2)
// to (6, 4).
TEST_F(MonoFixture, StretchAndShrinkSampleTheNearestSourcePixel) {
    Canvas big(2 * w, 2 * h);
    ASSERT_EQ(Render(im, Rect{0, 0, w, h}, kIdentity, big.dc, 0, 0, 2 * w, 2 * h), VDR_OK);
    for (int y = 0; y < 2 * h; ++y)
        for (int x = 0; x < 2 * w; ++x)
            ASSERT_EQ(big.At(x, y).b, Src(x / 2, y / 2));
    Canvas small(w / 2, h / 2);
    ASSERT_EQ(Render(im, Rect{0, 0, w, h}, kIdentity, small.dc, 0, 0, w / 2, h / 2), VDR_OK);
    EXPECT_EQ(small.At(3, 2).r, Src(6, 4));
    EXPECT_TRUE(big.GuardsIntact());
    EXPECT_TRUE(small.GuardsIntact());
}

TEST_F(MonoFixture, TargetRectangleIsClippedToTheContext) {
    Canvas cv(8, 6);
    // The target starts at (-3, -2) at 1:1, so canvas (0, 0) shows source (3, 2).
    ASSERT_EQ(Render(im, Rect{0, 0, w, h}, kIdentity, cv.dc, -3, -2, w, h), VDR_OK);
    EXPECT_EQ(cv.At(0, 0).r, Src(3, 2));
    EXPECT_EQ(cv.At(7, 5).r, Src(10, 7));
    // Doubled from (5, 4): canvas (7, 5) is offset (2, 1), giving 2 * 20 / 40 = 1 and 1 * 10 / 20
    // = 0.
    ASSERT_EQ(Render(im, Rect{0, 0, w, h}, kIdentity, cv.dc, 5, 4, 2 * w, 2 * h), VDR_OK);
    EXPECT_EQ(cv.At(7, 5).r, Src(1, 0));
    // Entirely outside: nothing drawn, no error.
    EXPECT_EQ(Render(im, Rect{0, 0, w, h}, kIdentity, cv.dc, 100, 0, w, h), VDR_OK);
    EXPECT_TRUE(cv.GuardsIntact());
}

// Null bits, a stride of 5 below the 12 bytes a 4-pixel row needs, a zero target width and a
// source wider than the image must each be refused without touching the canvas.
TEST_F(MonoFixture, BadArgumentsAreRefused) {
    Canvas cv(4, 4);
    VdrDeviceContext noBits = cv.dc;
    noBits.bits = nullptr;
    VdrDeviceContext thin = cv.dc;
    thin.stride = 5;
    EXPECT_EQ(Render(im, Rect{0, 0, w, h}, kIdentity, noBits, 0, 0, 4, 4), VDR_ERR_BAD_ARGUMENT);
    EXPECT_EQ(Render(im, Rect{0, 0, w, h}, kIdentity, thin, 0, 0, 4, 4), VDR_ERR_BAD_ARGUMENT);
    EXPECT_EQ(Render(im, Rect{0, 0, w, h}, kIdentity, cv.dc, 0, 0, 0, 4), VDR_ERR_BAD_ARGUMENT);
    EXPECT_EQ(Render(im, Rect{0, 0, w + 1, h}, kIdentity, cv.dc, 0, 0, 4, 4), VDR_ERR_BAD_ARGUMENT);
    EXPECT_TRUE(cv.GuardsIntact());
}

} // namespace
} // namespace kavpci
