#include "render.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace kavpci {

ChannelTables BuildTables(const Balance& balance) {
    ChannelTables t;
    const bool noDark = balance.darkRef.IsZero() && balance.darkTarget.IsZero();
    const bool noBright = balance.brightRef.IsZero() && balance.brightTarget.IsZero();
    const double gamma = balance.gamma > 0.0 ? balance.gamma : 1.0;
    for (int c = 0; c < 3; ++c) {
        double d = noDark ? 0 : std::clamp(balance.darkRef[c], 0, 255);
        double td = noDark ? 0 : std::clamp(balance.darkTarget[c], 0, 255);
        double w = noBright ? 255 : std::clamp(balance.brightRef[c], 0, 255);
        double tw = noBright ? 255 : std::clamp(balance.brightTarget[c], 0, 255);
        if (w <= d) { // a reference at or below the dark level cannot scale; leave full range
            w = 255;
            tw = 255;
            if (w <= d) d = 0;
        }
        for (int in = 0; in < 256; ++in) {
            double v = td + (in - d) * (tw - td) / (w - d);
            v = std::clamp(v, 0.0, 255.0);
            if (gamma != 1.0) v = 255.0 * std::pow(v / 255.0, 1.0 / gamma);
            t.lut[c][in] = static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
        }
    }
    return t;
}

bool ResolveSourceRect(int left, int top, int right, int bottom, int width, int height, Rect* out) {
    Rect r{left == -1 ? 0 : left, top == -1 ? 0 : top, right == -1 ? width : right,
           bottom == -1 ? height : bottom};
    if (r.left < 0 || r.top < 0 || r.right > width || r.bottom > height || r.left >= r.right ||
        r.top >= r.bottom)
        return false;
    *out = r;
    return true;
}

namespace {

// Demosaics source columns [x0, x1) of row y into `out` (3 bytes per pixel) through the tables.
// Neighbours beyond the image are mirrored across the edge, which keeps the colour of the
// mirrored pixel right.
void ColourRow(const RawImage& im, int y, int x0, int x1, const ChannelTables& t, uint8_t* out) {
    const int W = im.width, H = im.height;
    const uint8_t* row = im.pixels + static_cast<std::ptrdiff_t>(y) * im.stride;
    const uint8_t* up = im.pixels + static_cast<std::ptrdiff_t>(y > 0 ? y - 1 : (H > 1 ? 1 : 0)) * im.stride;
    const uint8_t* dn =
        im.pixels + static_cast<std::ptrdiff_t>(y + 1 < H ? y + 1 : (H > 1 ? H - 2 : 0)) * im.stride;
    const uint8_t* lr = t.lut[0].data();
    const uint8_t* lg = t.lut[1].data();
    const uint8_t* lb = t.lut[2].data();
    const bool redRow = ((y + im.phase.y) & 1) == 0;

    // type of pixel x: 0 R, 1 G on a red row, 2 G on a blue row, 3 B
    auto pixel = [&](int x, int xl, int xr, uint8_t* o) {
        const bool redCol = ((x + im.phase.x) & 1) == 0;
        const unsigned c = row[x];
        unsigned R, G, B;
        if (redRow && redCol) {
            R = c;
            G = (row[xl] + row[xr] + up[x] + dn[x] + 2) >> 2;
            B = (up[xl] + up[xr] + dn[xl] + dn[xr] + 2) >> 2;
        } else if (redRow) {
            R = (row[xl] + row[xr] + 1) >> 1;
            G = c;
            B = (up[x] + dn[x] + 1) >> 1;
        } else if (redCol) {
            R = (up[x] + dn[x] + 1) >> 1;
            G = c;
            B = (row[xl] + row[xr] + 1) >> 1;
        } else {
            R = (up[xl] + up[xr] + dn[xl] + dn[xr] + 2) >> 2;
            G = (row[xl] + row[xr] + up[x] + dn[x] + 2) >> 2;
            B = c;
        }
        o[0] = lr[R];
        o[1] = lg[G];
        o[2] = lb[B];
    };
    auto edgeLeft = [&](int x) { return x > 0 ? x - 1 : (W > 1 ? 1 : 0); };
    auto edgeRight = [&](int x) { return x + 1 < W ? x + 1 : (W > 1 ? W - 2 : 0); };

    int x = x0;
    // Left edge and right edge go through the general path; the interior takes pairs of
    // pixels whose colours are fixed, so the compiler sees no per-pixel branch.
    while (x < x1 && (x == 0 || ((x + im.phase.x) & 1) != 0)) {
        pixel(x, edgeLeft(x), edgeRight(x), out);
        out += 3;
        ++x;
    }
    const int pairEnd = std::min(x1, W - 1);
    if (redRow) {
        for (; x + 1 < pairEnd; x += 2, out += 6) {
            // x is red, x + 1 green
            const unsigned c0 = row[x], c1 = row[x + 1];
            const unsigned l = row[x - 1], r2 = row[x + 2];
            const unsigned u0 = up[x], u1 = up[x + 1], d0 = dn[x], d1 = dn[x + 1];
            const unsigned ul = up[x - 1], dl = dn[x - 1];
            out[0] = lr[c0];
            out[1] = lg[(l + c1 + u0 + d0 + 2) >> 2];
            out[2] = lb[(ul + u1 + dl + d1 + 2) >> 2];
            out[3] = lr[(c0 + r2 + 1) >> 1];
            out[4] = lg[c1];
            out[5] = lb[(u1 + d1 + 1) >> 1];
        }
    } else {
        for (; x + 1 < pairEnd; x += 2, out += 6) {
            // x is green, x + 1 blue
            const unsigned c0 = row[x], c1 = row[x + 1];
            const unsigned l = row[x - 1], r2 = row[x + 2];
            const unsigned u0 = up[x], u1 = up[x + 1], d0 = dn[x], d1 = dn[x + 1];
            const unsigned ur = up[x + 2], dr = dn[x + 2];
            out[0] = lr[(u0 + d0 + 1) >> 1];
            out[1] = lg[c0];
            out[2] = lb[(l + c1 + 1) >> 1];
            out[3] = lr[(u0 + ur + d0 + dr + 2) >> 2];
            out[4] = lg[(c0 + r2 + u1 + d1 + 2) >> 2];
            out[5] = lb[c1];
        }
    }
    for (; x < x1; ++x, out += 3) pixel(x, edgeLeft(x), edgeRight(x), out);
}

void MonoRow(const RawImage& im, int y, int x0, int x1, const ChannelTables& t, uint8_t* out) {
    const uint8_t* row = im.pixels + static_cast<std::ptrdiff_t>(y) * im.stride;
    const uint8_t* lr = t.lut[0].data();
    const uint8_t* lg = t.lut[1].data();
    const uint8_t* lb = t.lut[2].data();
    for (int x = x0; x < x1; ++x, out += 3) {
        const uint8_t c = row[x];
        out[0] = lr[c];
        out[1] = lg[c];
        out[2] = lb[c];
    }
}

} // namespace

int Render(const RawImage& im, const Rect& src, const ChannelTables& t, const VdrDeviceContext& dc,
           int x, int y, int w, int h) {
    if (!im.pixels || !dc.bits || im.width <= 0 || im.height <= 0 || im.stride < im.width ||
        dc.width < 0 || dc.height < 0 || dc.stride < dc.width * 3 || w <= 0 || h <= 0)
        return VDR_ERR_BAD_ARGUMENT;
    if (src.left < 0 || src.top < 0 || src.right > im.width || src.bottom > im.height ||
        src.Width() <= 0 || src.Height() <= 0)
        return VDR_ERR_BAD_ARGUMENT;
    // Visible part of the target rectangle.
    const int tx0 = std::max(x, 0), ty0 = std::max(y, 0);
    const int tx1 = static_cast<int>(std::min<int64_t>(int64_t{x} + w, dc.width));
    const int ty1 = static_cast<int>(std::min<int64_t>(int64_t{y} + h, dc.height));
    if (tx0 >= tx1 || ty0 >= ty1) return VDR_OK;

    auto row = im.colour ? ColourRow : MonoRow;
    const int sw = src.Width(), sh = src.Height();
    std::vector<uint8_t> line;
    std::vector<int> xmap;
    if (w != sw) {
        line.resize(static_cast<size_t>(sw) * 3);
        xmap.resize(tx1 - tx0);
        for (int tx = tx0; tx < tx1; ++tx)
            xmap[tx - tx0] = static_cast<int>((int64_t{tx - x} * sw) / w) * 3;
    }
    for (int ty = ty0; ty < ty1; ++ty) {
        const int sy = src.top + static_cast<int>((int64_t{ty - y} * sh) / h);
        uint8_t* out = dc.bits + static_cast<std::ptrdiff_t>(ty) * dc.stride + tx0 * 3;
        if (w == sw) {
            const int sx0 = src.left + (tx0 - x);
            row(im, sy, sx0, sx0 + (tx1 - tx0), t, out);
        } else {
            row(im, sy, src.left, src.right, t, line.data());
            for (int i = 0; i < tx1 - tx0; ++i, out += 3) {
                const uint8_t* p = line.data() + xmap[i];
                out[0] = p[0];
                out[1] = p[1];
                out[2] = p[2];
            }
        }
    }
    return VDR_OK;
}

} // namespace kavpci
