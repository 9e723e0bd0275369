/*
 * Generates synthetic sensor images: a fixed textured background, a spinning four-bladed rotor, a
 * bouncing ball, and the frame number drawn in the top-left corner so that ReadFrameNumber can
 * recover it from a captured image. The constructor precomputes the background as one value per
 * pixel: luma, or in colour mode the channel seen by that pixel's RGGB filter. It also builds
 * lookup tables for the rotor disc. Render copies a window of the background, scaled for gain and
 * exposure through a table cached under cacheMutex_. It then draws the moving objects by time and
 * the digits on top. Object positions are in sensor coordinates, and left and top choose which
 * part lands in dst.
 */
#include "hardware/scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace hardware {
namespace {

// 5 x 7 digits, one byte per row, bit 4 = leftmost column.
constexpr uint8_t kFont[10][7] = {
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
};
// Eight digits are drawn, so frame numbers wrap every 100000000, and each font bit becomes a 2 by
// 2 block.
constexpr int kDigits = 8;
constexpr int kScale = 2;
constexpr int kCell = 12; // 10 pixels of glyph, 2 of spacing
constexpr int kOriginX = 4, kOriginY = 4;

constexpr int kRotorX = 860, kRotorY = 400, kRotorR = 90;
constexpr int kBallX = 330, kBallR = 36;

// Colour filter of a sensor position: 0 red, 1 green, 2 blue (RGGB).
inline int Filter(int x, int y) {
    // Even rows alternate red and green, odd rows green and blue, so (0,0) is red and (1,1) is
    // blue.
    return (y & 1) ? ((x & 1) ? 2 : 1) : ((x & 1) ? 1 : 0);
}

// A colour sensor under daylight sees white as red 180, green 141, blue 95 (the camera's
// Daylight balance undoes exactly that), so the scene's colours reach the filters scaled so.
inline uint8_t Tint(bool colour, int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    // The luma weights sum to 256, so white 255 stays 255 after the shift.
    if (!colour) return uint8_t((r * 77 + g * 150 + b * 29) >> 8);
    int f = Filter(x, y);
    // White gives red 255, green 199 and blue 134.
    return f == 0 ? r : f == 1 ? uint8_t(g * 141 / 180) : uint8_t(b * 95 / 180);
}

} // namespace

Scene::Scene(bool colour) : colour_(colour) {
    base_.resize(size_t(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // Tiles, a gentle gradient and a fine hash texture: detail that shows motion blur
            // and focus.
            int tile = ((x >> 5) + (y >> 5)) & 1;
            uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u;
            int tex = int((h >> 13) & 15);
            int lum = 34 + tile * 24 + tex + (y >> 5);
            int r = std::min(255, lum + (x >> 5));
            int g = std::min(255, lum + 8);
            int b = std::min(255, lum + ((kWidth - x) >> 5));
            base_[size_t(y) * kWidth + x] = Tint(colour_, x, y, uint8_t(r), uint8_t(g), uint8_t(b));
        }
    }
    int d = 2 * kRotorR;
    rotorHalf_.resize(size_t(d));
    for (int y = 0; y < d; ++y) {
        int ry = y - kRotorR, half = 0;
        // half is the smallest value with half squared plus ry squared at least R squared, so at
        // the centre row it is 90 and the disc spans kRotorX minus 90 up to kRotorX plus 89.
        while (half * half + ry * ry < kRotorR * kRotorR)
            ++half;
        rotorHalf_[size_t(y)] = half;
    }
    // 255 marks pixels outside the disc or inside the 12-pixel hub; inside pixels map one turn
    // onto 0 to 254 and never reach 255.
    rotorAngle_.assign(size_t(d) * d, 255);
    for (int y = 0; y < d; ++y)
        for (int x = 0; x < d; ++x) {
            double dx = x - kRotorR + 0.5, dy = y - kRotorR + 0.5;
            double r = std::sqrt(dx * dx + dy * dy);
            if (r >= kRotorR || r < 12) continue;
            double a = std::atan2(dy, dx) / (2 * M_PI);
            if (a < 0) a += 1;
            rotorAngle_[size_t(y) * d + x] = uint8_t(std::min(254.0, a * 254.0));
        }
}

const std::vector<uint8_t>& Scene::Background(int gainStep, uint32_t exposureUs) const {
    // Signal factor in 1/256: gain doubles per step, exposure scales around 1 ms, clamped.
    uint32_t e = std::clamp<uint32_t>(exposureUs, 250, 4000);
    // At 1000 us and gain 0 the factor is 256, so the base image is returned unchanged; at 2000 us
    // and gain 1 it is 512 shifted once, 1024, which is four times brighter.
    int factor = int((256u * e / 1000u) << std::clamp(gainStep, 0, 3));
    if (factor == 256) return base_;
    // scaled_ is rebuilt only when the factor changes, and callers must hold cacheMutex_, as
    // Render does, because this const method updates the cache.
    if (scaledKey_ != factor) {
        uint8_t lut[256];
        for (int i = 0; i < 256; ++i)
            lut[i] = uint8_t(std::min(255, (i * factor) >> 8));
        scaled_.resize(base_.size());
        for (size_t i = 0; i < base_.size(); ++i)
            scaled_[i] = lut[base_[i]];
        scaledKey_ = factor;
    }
    return scaled_;
}

void Scene::Render(uint32_t frameNumber, int64_t timeUs, int left, int top, int width, int height,
                   int gainStep, uint32_t exposureUs, uint8_t* dst) const {
    if (width <= 0 || height <= 0) return;
    std::lock_guard lock(cacheMutex_);
    const std::vector<uint8_t>& bg = Background(gainStep, exposureUs);
    // Rows or columns beyond the sensor read as black.
    for (int y = 0; y < height; ++y) {
        uint8_t* row = dst + size_t(y) * width;
        int sy = top + y;
        // A window starting left of the sensor blanks whole rows, not just the columns outside it.
        if (sy < 0 || sy >= kHeight || left >= kWidth || left < 0) {
            std::memset(row, 0, size_t(width));
            continue;
        }
        int n = std::min(width, kWidth - left);
        std::memcpy(row, &bg[size_t(sy) * kWidth + left], size_t(n));
        if (n < width) std::memset(row + n, 0, size_t(width - n));
    }
    // Clips an object's box to both the window and the sensor, and returns false when nothing is
    // left.
    auto inWindow = [&](int x0, int y0, int x1, int y1, int& ax, int& ay, int& bx, int& by) {
        ax = std::max(x0, left);
        ay = std::max(y0, top);
        bx = std::min({x1, left + width, kWidth});
        by = std::min({y1, top + height, kHeight});
        return ax < bx && ay < by;
    };
    // Rotor: four blades, 25 turns per second.
    int ax, ay, bx, by;
    if (inWindow(kRotorX - kRotorR, kRotorY - kRotorR, kRotorX + kRotorR, kRotorY + kRotorR, ax, ay,
                 bx, by)) {
        // turn is the position in 254ths of a turn: at 10000 us it is 63, a quarter turn, which
        // brings the blades back into the same place.
        int turn = int((uint64_t(timeUs) * 25 * 254 / 1000000) % 254);
        // Which angles are blade this frame: four blades of 14/254 of a turn.
        uint8_t isBlade[256];
        for (int a = 0; a < 256; ++a)
            isBlade[a] = a < 254 && ((a - turn + 254) % 254) % 63 < 14;
        uint8_t bladeColour[2][2] = {
            {Tint(colour_, 0, 0, 235, 70, 40), Tint(colour_, 1, 0, 235, 70, 40)},
            {Tint(colour_, 0, 1, 235, 70, 40), Tint(colour_, 1, 1, 235, 70, 40)}};
        constexpr uint8_t hub = 30;
        int d = 2 * kRotorR;
        for (int y = ay; y < by; ++y) {
            const uint8_t* ang =
                &rotorAngle_[size_t(y - (kRotorY - kRotorR)) * d] - (kRotorX - kRotorR);
            uint8_t* row = dst + size_t(y - top) * width - left;
            const uint8_t* bc = bladeColour[y & 1];
            // Only the disk's span of this row; the hub hole inside it reads as shadow.
            int half = rotorHalf_[size_t(y - (kRotorY - kRotorR))];
            int x0 = std::max(ax, kRotorX - half), x1 = std::min(bx, kRotorX + half);
            for (int x = x0; x < x1; ++x) {
                uint8_t a = ang[x];
                // Disc pixels that are not blade show the background halved plus 30, which
                // includes the hub.
                uint8_t shade = uint8_t((row[x] >> 1) + hub);
                row[x] = isBlade[a] ? bc[x & 1] : shade;
            }
        }
    }
    // Ball: falls and bounces once a second.
    {
        int64_t phase = timeUs % 1000000;
        double t = double(phase) / 1000000.0; // 0..1
        double s = 1.0 - std::fabs(2.0 * t - 1.0);
        // At t = 0.5, s is 1 and cy is 80, the top; at t = 0 or 1, s is 0 and cy is 920, the
        // bottom.
        int cy = 80 + int((1.0 - s * s) * 840.0);
        // The three entries are the red, green and blue filter positions, indexed by Filter; in
        // monochrome mode Tint ignores position, so c[0] is used.
        uint8_t c[3] = {Tint(colour_, 0, 0, 60, 220, 90), Tint(colour_, 1, 0, 60, 220, 90),
                        Tint(colour_, 1, 1, 60, 220, 90)};
        if (inWindow(kBallX - kBallR, cy - kBallR, kBallX + kBallR, cy + kBallR, ax, ay, bx, by)) {
            for (int y = ay; y < by; ++y) {
                uint8_t* row = dst + size_t(y - top) * width - left;
                int dy = y - cy;
                for (int x = ax; x < bx; ++x) {
                    int dx = x - kBallX;
                    if (dx * dx + dy * dy < kBallR * kBallR) row[x] = c[colour_ ? Filter(x, y) : 0];
                }
            }
        }
    }
    // Frame number, window-relative, white on black so that it survives gain and mosaic.
    uint32_t n = frameNumber % 100000000u;
    char text[kDigits];
    // Digits are right-aligned with leading zeros, so 42 becomes 00000042.
    for (int i = kDigits - 1; i >= 0; --i) {
        text[i] = char('0' + n % 10);
        n /= 10;
    }
    // The box is blacked out from row 2 and column 2 of dst, leaving a two-pixel border of the
    // scene, whatever left and top are.
    for (int y = 2; y < std::min(height, kNumberBoxHeight); ++y) {
        uint8_t* row = dst + size_t(y) * width;
        int x1 = std::min(width, kNumberBoxWidth - 2);
        if (x1 > 2) std::memset(row + 2, 0, size_t(x1 - 2));
    }
    for (int i = 0; i < kDigits; ++i) {
        const uint8_t* glyph = kFont[text[i] - '0'];
        for (int gy = 0; gy < 7 * kScale; ++gy) {
            int y = kOriginY + gy;
            if (y >= height) break;
            uint8_t bits = glyph[gy / kScale];
            uint8_t* row = dst + size_t(y) * width;
            for (int gx = 0; gx < 5 * kScale; ++gx) {
                int x = kOriginX + i * kCell + gx;
                if (x >= width) break;
                // Bit 4 is the leftmost column, and each bit covers kScale columns of the glyph.
                if (bits & (0x10 >> (gx / kScale))) row[x] = 255;
            }
        }
    }
}

int64_t ReadFrameNumber(const uint8_t* image, int width, int height) {
    // width is also the row stride, and an image smaller than the number box cannot hold the
    // digits.
    if (!image || width < Scene::kNumberBoxWidth || height < Scene::kNumberBoxHeight) return -1;
    int64_t value = 0;
    for (int i = 0; i < kDigits; ++i) {
        uint8_t rows[7];
        for (int r = 0; r < 7; ++r) {
            uint8_t bits = 0;
            for (int c = 0; c < 5; ++c) {
                int x = kOriginX + i * kCell + c * kScale;
                int y = kOriginY + r * kScale;
                // Only the top-left pixel of each 2 by 2 block is sampled.
                uint8_t v = image[size_t(y) * width + x];
                // Values above 200 are set bits and values of 50 or less are clear; anything in
                // between returns -1, so scaled or blurred images give no number rather than a
                // wrong one.
                if (v > 200)
                    bits |= uint8_t(0x10 >> c);
                else if (v > 50)
                    return -1;
            }
            rows[r] = bits;
        }
        int digit = -1;
        for (int d = 0; d < 10; ++d)
            if (std::memcmp(rows, kFont[d], 7) == 0) digit = d;
        // A digit counts only if all seven rows match a glyph exactly.
        if (digit < 0) return -1;
        value = value * 10 + digit;
    }
    return value;
}

} // namespace hardware
