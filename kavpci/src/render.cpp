#include "render.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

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

void MapRowPlain(const uint8_t* __restrict src, uint8_t* __restrict d, int w, int x,
                 const uint8_t* even, const uint8_t* odd) {
    for (; x + 1 < w; x += 2) {
        d[x] = even[src[x]];
        d[x + 1] = odd[src[x + 1]];
    }
    if (x < w) d[x] = even[src[x]];
}

#if defined(__x86_64__) || defined(__i386__)
// 64 table lookups per step with byte permutes, where the processor has them.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) int
MapRowVbmi(const uint8_t* src, uint8_t* d, int w, const uint8_t* even, const uint8_t* odd) {
    const __m512i e0 = _mm512_loadu_si512(even), e1 = _mm512_loadu_si512(even + 64);
    const __m512i e2 = _mm512_loadu_si512(even + 128), e3 = _mm512_loadu_si512(even + 192);
    const __m512i o0 = _mm512_loadu_si512(odd), o1 = _mm512_loadu_si512(odd + 64);
    const __m512i o2 = _mm512_loadu_si512(odd + 128), o3 = _mm512_loadu_si512(odd + 192);
    const __mmask64 oddColumns = 0xAAAAAAAAAAAAAAAAull;
    int x = 0;
    for (; x + 64 <= w; x += 64) {
        const __m512i idx = _mm512_loadu_si512(src + x);
        const __mmask64 high = _mm512_movepi8_mask(idx);
        const __m512i ev = _mm512_mask_blend_epi8(high, _mm512_permutex2var_epi8(e0, idx, e1),
                                                  _mm512_permutex2var_epi8(e2, idx, e3));
        const __m512i ov = _mm512_mask_blend_epi8(high, _mm512_permutex2var_epi8(o0, idx, o1),
                                                  _mm512_permutex2var_epi8(o2, idx, o3));
        _mm512_storeu_si512(d + x, _mm512_mask_blend_epi8(oddColumns, ev, ov));
    }
    return x;
}

void MapRow(const uint8_t* src, uint8_t* d, int w, const uint8_t* even, const uint8_t* odd) {
    static const bool vbmi =
        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
    MapRowPlain(src, d, w, vbmi ? MapRowVbmi(src, d, w, even, odd) : 0, even, odd);
}
#else
void MapRow(const uint8_t* src, uint8_t* d, int w, const uint8_t* even, const uint8_t* odd) {
    MapRowPlain(src, d, w, 0, even, odd);
}
#endif

// Source rows with the channel tables already applied, each sample through the table of its
// own colour: one lookup per raw sample instead of three per output pixel. Interpolating the
// mapped samples differs from mapping interpolated ones only at colour edges under a strong
// gamma, and makes the render several times faster.
class MappedRows {
public:
    MappedRows(const RawImage& im, const ChannelTables& t) : im_(im), t_(t) {
        for (auto& s : slots_)
            s.data.resize(static_cast<size_t>(im.width));
    }
    const uint8_t* Row(int y) {
        // Mirror across the edges; a mirrored row has the colours of the missing one.
        if (y < 0) y = im_.height > 1 ? 1 : 0;
        if (y >= im_.height) y = im_.height > 1 ? im_.height - 2 : 0;
        Slot& s = slots_[y % 3];
        if (s.row != y) {
            const uint8_t* src = im_.pixels + static_cast<std::ptrdiff_t>(y) * im_.stride;
            const bool redRow = ((y + im_.phase.y) & 1) == 0;
            // colour of even columns (after the phase) and of odd ones
            const uint8_t* even = redRow ? t_.lut[0].data() : t_.lut[1].data();
            const uint8_t* odd = redRow ? t_.lut[1].data() : t_.lut[2].data();
            if (im_.phase.x & 1) std::swap(even, odd);
            MapRow(src, s.data.data(), im_.width, even, odd);
            s.row = y;
        }
        return s.data.data();
    }
    // 0xFF, 0x00, ... from the start (or from the second byte when `odd`), a row long.
    const uint8_t* Alternating(bool odd) {
        if (alternating_.size() < static_cast<size_t>(im_.width) + 1) {
            alternating_.resize(static_cast<size_t>(im_.width) + 1);
            for (size_t i = 0; i < alternating_.size(); ++i)
                alternating_[i] = (i & 1) ? 0 : 0xFF;
        }
        return alternating_.data() + (odd ? 1 : 0);
    }
    // Seven work rows of at least n bytes.
    void Scratch(int n, uint8_t** p) {
        if (scratch_.size() < static_cast<size_t>(n) * 7)
            scratch_.resize(static_cast<size_t>(n) * 7);
        for (int i = 0; i < 7; ++i)
            p[i] = scratch_.data() + static_cast<size_t>(i) * n;
    }

private:
    struct Slot {
        int row = -1;
        std::vector<uint8_t> data;
    };
    const RawImage& im_;
    const ChannelTables& t_;
    Slot slots_[3];
    std::vector<uint8_t> scratch_;
    std::vector<uint8_t> alternating_;
};

// The three colour planes of a row's interior in one pass the compiler vectorizes: every
// candidate value (the sample itself, left/right, up/down, the four sides, the four corners) is
// computed for every column and picked by column parity; `first` is 0xFF on columns of the
// row's first colour (red on a red row, green on a blue row) and 0 on the others.
template <bool RedRow>
void Planes(const uint8_t* __restrict r, const uint8_t* __restrict u, const uint8_t* __restrict d,
            const uint8_t* __restrict first, uint8_t* __restrict R, uint8_t* __restrict G,
            uint8_t* __restrict B, int n) {
    for (int i = 0; i < n; ++i) {
        const unsigned h = r[i - 1] + r[i + 1];
        const unsigned v = u[i] + d[i];
        const uint8_t c = r[i];
        const auto hor = static_cast<uint8_t>((h + 1) >> 1);
        const auto ver = static_cast<uint8_t>((v + 1) >> 1);
        const auto cross = static_cast<uint8_t>((h + v + 2) >> 2);
        const auto diag =
            static_cast<uint8_t>((u[i - 1] + d[i - 1] + u[i + 1] + d[i + 1] + 2) >> 2);
        const uint8_t m = first[i], k = static_cast<uint8_t>(~m);
        if (RedRow) {
            R[i] = static_cast<uint8_t>((c & m) | (hor & k));
            G[i] = static_cast<uint8_t>((cross & m) | (c & k));
            B[i] = static_cast<uint8_t>((diag & m) | (ver & k));
        } else {
            R[i] = static_cast<uint8_t>((ver & m) | (diag & k));
            G[i] = static_cast<uint8_t>((c & m) | (cross & k));
            B[i] = static_cast<uint8_t>((hor & m) | (c & k));
        }
    }
}

void InterleavePlain(const uint8_t* __restrict R, const uint8_t* __restrict G,
                     const uint8_t* __restrict B, uint8_t* __restrict o, int n) {
    for (int i = 0; i < n; ++i) {
        o[3 * i] = R[i];
        o[3 * i + 1] = G[i];
        o[3 * i + 2] = B[i];
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Sixteen pixels per step with byte shuffles; the plain loop does not vectorize.
__attribute__((target("ssse3"))) void InterleaveSsse3(const uint8_t* __restrict R,
                                                      const uint8_t* __restrict G,
                                                      const uint8_t* __restrict B,
                                                      uint8_t* __restrict o, int n) {
    // For output byte k of block j (k + 16 j = 3 p + c): source index p when channel c, else -1.
    alignas(16) static const auto masks = [] {
        std::array<std::array<std::array<int8_t, 16>, 3>, 3> m{}; // [block][channel][byte]
        for (int j = 0; j < 3; ++j)
            for (int c = 0; c < 3; ++c)
                for (int k = 0; k < 16; ++k) {
                    const int at = 16 * j + k;
                    m[j][c][k] = static_cast<int8_t>(at % 3 == c ? at / 3 : -1);
                }
        return m;
    }();
    int i = 0;
    for (; i + 16 <= n; i += 16, o += 48) {
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(R + i));
        const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(G + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(B + i));
        for (int j = 0; j < 3; ++j) {
            const __m128i v = _mm_or_si128(
                _mm_or_si128(_mm_shuffle_epi8(r, _mm_load_si128(reinterpret_cast<const __m128i*>(
                                                     masks[j][0].data()))),
                             _mm_shuffle_epi8(g, _mm_load_si128(reinterpret_cast<const __m128i*>(
                                                     masks[j][1].data())))),
                _mm_shuffle_epi8(
                    b, _mm_load_si128(reinterpret_cast<const __m128i*>(masks[j][2].data()))));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16 * j), v);
        }
    }
    InterleavePlain(R + i, G + i, B + i, o, n - i);
}

void Interleave(const uint8_t* R, const uint8_t* G, const uint8_t* B, uint8_t* o, int n) {
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (ssse3)
        InterleaveSsse3(R, G, B, o, n);
    else
        InterleavePlain(R, G, B, o, n);
}
#else
void Interleave(const uint8_t* R, const uint8_t* G, const uint8_t* B, uint8_t* o, int n) {
    InterleavePlain(R, G, B, o, n);
}
#endif

// Demosaics columns [x0, x1) of row y (bilinear) from mapped rows into `out`, 3 bytes a pixel.
// Neighbours beyond the image are mirrored across the edge, which keeps their colour right.
void ColourRow(const RawImage& im, MappedRows& rows, int y, int x0, int x1, uint8_t* out) {
    const int W = im.width;
    const uint8_t* up = rows.Row(y - 1);
    const uint8_t* dn = rows.Row(y + 1);
    const uint8_t* row = rows.Row(y);
    const bool redRow = ((y + im.phase.y) & 1) == 0;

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
        o[0] = static_cast<uint8_t>(R);
        o[1] = static_cast<uint8_t>(G);
        o[2] = static_cast<uint8_t>(B);
    };
    auto edgeLeft = [&](int x) { return x > 0 ? x - 1 : (W > 1 ? 1 : 0); };
    auto edgeRight = [&](int x) { return x + 1 < W ? x + 1 : (W > 1 ? W - 2 : 0); };

    // Edge columns go through the general path. The interior is computed as whole-row planes
    // of every candidate value and picked by column parity, loops the compiler vectorizes.
    const int i0 = std::max(x0, 1), i1 = std::min(x1, W - 1);
    int x = x0;
    for (; x < std::min(i0, x1); ++x, out += 3)
        pixel(x, edgeLeft(x), edgeRight(x), out);
    if (i0 < i1) {
        const int n = i1 - i0;
        uint8_t* p[7];
        rows.Scratch(n, p);
        const uint8_t* first = rows.Alternating(((i0 + im.phase.x) & 1) != 0);
        if (redRow)
            Planes<true>(row + i0, up + i0, dn + i0, first, p[4], p[5], p[6], n);
        else
            Planes<false>(row + i0, up + i0, dn + i0, first, p[4], p[5], p[6], n);
        Interleave(p[4], p[5], p[6], out, n);
        out += 3 * n;
        x = i1;
    }
    for (; x < x1; ++x, out += 3)
        pixel(x, edgeLeft(x), edgeRight(x), out);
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

// A stretched row takes, for each target pixel, the 3 bytes of one source pixel of the rendered
// source row. Where the processor permutes bytes, 64 target bytes come from one 128-byte window
// of the source row (any shrink to half or more, any enlargement): the plan holds each chunk's
// window start and the byte indices into it, and -1 for a chunk that spans more.
struct GatherPlan {
    std::vector<int> base;
    std::vector<uint8_t> index; // 64 a chunk
};

void GatherPlain(const uint8_t* line, const int* xmap, uint8_t* out, int from, int to) {
    for (int i = from; i < to; ++i, out += 3) {
        const uint8_t* p = line + xmap[i];
        out[0] = p[0];
        out[1] = p[1];
        out[2] = p[2];
    }
}

#if defined(__x86_64__) || defined(__i386__)
bool HasVbmi() {
    static const bool vbmi =
        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
    return vbmi;
}

GatherPlan PlanGather(const std::vector<int>& xmap) {
    GatherPlan plan;
    const int bytes = static_cast<int>(xmap.size()) * 3;
    for (int c = 0; c * 64 < bytes; ++c) {
        const int first = xmap[c * 64 / 3] + (c * 64) % 3;
        bool fits = true;
        for (int k = c * 64; k < std::min(bytes, c * 64 + 64); ++k) {
            const int rel = xmap[k / 3] + k % 3 - first;
            fits = fits && rel >= 0 && rel < 128;
            plan.index.push_back(static_cast<uint8_t>(fits ? rel : 0));
        }
        plan.index.resize(static_cast<size_t>(c + 1) * 64);
        plan.base.push_back(fits ? first : -1);
    }
    return plan;
}

// line must be readable 128 bytes past any chunk's window start.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void
GatherVbmi(const uint8_t* line, const int* xmap, const GatherPlan& plan, uint8_t* out, int n) {
    const int bytes = n * 3;
    for (size_t c = 0; c < plan.base.size(); ++c) {
        const int at = static_cast<int>(c) * 64;
        const int len = std::min(64, bytes - at);
        if (plan.base[c] < 0) {
            // A chunk that spans more than the window: whole pixels it touches, plainly.
            const int p0 = at / 3, p1 = (at + len + 2) / 3;
            uint8_t tmp[66 + 3];
            GatherPlain(line, xmap, tmp, p0, p1);
            std::memcpy(out + at, tmp + (at - 3 * p0), static_cast<size_t>(len));
            continue;
        }
        const __m512i lo = _mm512_loadu_si512(line + plan.base[c]);
        const __m512i hi = _mm512_loadu_si512(line + plan.base[c] + 64);
        const __m512i idx = _mm512_loadu_si512(plan.index.data() + at);
        const __m512i v = _mm512_permutex2var_epi8(lo, idx, hi);
        const __mmask64 keep = len == 64 ? ~__mmask64{0} : (__mmask64{1} << len) - 1;
        _mm512_mask_storeu_epi8(out + at, keep, v);
    }
}
#endif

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

    MappedRows mapped(im, t);
    auto row = [&](int sy, int sx0, int sx1, uint8_t* out) {
        if (im.colour)
            ColourRow(im, mapped, sy, sx0, sx1, out);
        else
            MonoRow(im, sy, sx0, sx1, t, out);
    };
    const int sw = src.Width(), sh = src.Height();
    std::vector<uint8_t> line;
    std::vector<int> xmap;
#if defined(__x86_64__) || defined(__i386__)
    GatherPlan plan;
    const bool vbmi = HasVbmi();
#endif
    if (w != sw) {
        line.resize(static_cast<size_t>(sw) * 3 + 128); // the gather's windows may read past
        xmap.resize(tx1 - tx0);
        for (int tx = tx0; tx < tx1; ++tx)
            xmap[tx - tx0] = static_cast<int>((int64_t{tx - x} * sw) / w) * 3;
#if defined(__x86_64__) || defined(__i386__)
        if (vbmi) plan = PlanGather(xmap);
#endif
    }
    for (int ty = ty0; ty < ty1; ++ty) {
        const int sy = src.top + static_cast<int>((int64_t{ty - y} * sh) / h);
        uint8_t* out = dc.bits + static_cast<std::ptrdiff_t>(ty) * dc.stride + tx0 * 3;
        if (w == sw) {
            const int sx0 = src.left + (tx0 - x);
            row(sy, sx0, sx0 + (tx1 - tx0), out);
        } else {
            row(sy, src.left, src.right, line.data());
#if defined(__x86_64__) || defined(__i386__)
            if (vbmi) {
                GatherVbmi(line.data(), xmap.data(), plan, out, tx1 - tx0);
                continue;
            }
#endif
            GatherPlain(line.data(), xmap.data(), out, 0, tx1 - tx0);
        }
    }
    return VDR_OK;
}

} // namespace kavpci
