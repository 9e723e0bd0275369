#include "render.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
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

std::atomic<RenderIsa> isaLimit{RenderIsa::Avx512Vbmi};

RenderIsa CpuIsa() {
#if defined(__x86_64__) || defined(__i386__)
    static const RenderIsa isa =
        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi")
            ? RenderIsa::Avx512Vbmi
        : __builtin_cpu_supports("avx2")  ? RenderIsa::Avx2
        : __builtin_cpu_supports("ssse3") ? RenderIsa::Ssse3
                                          : RenderIsa::Plain;
    return isa;
#else
    return RenderIsa::Plain;
#endif
}

} // namespace

RenderIsa RenderIsaAvailable() {
    return CpuIsa();
}

RenderIsa LimitRenderIsa(RenderIsa limit) {
    return isaLimit.exchange(limit);
}

namespace {

#if defined(__x86_64__) || defined(__i386__)
#define KAVPCI_X86 1
#define KAVPCI_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))
#endif

// Bytes readable before and past the end of every work row, so that whole 64-byte vectors (and
// their neighbours one to the left and right) may be loaded at the row's ends.
constexpr int kPad = 128;

void MapRowPlain(const uint8_t* __restrict src, uint8_t* __restrict d, int w, int x,
                 const uint8_t* even, const uint8_t* odd) {
    if constexpr (std::endian::native == std::endian::little) {
        // Eight samples a step, read and written as one word: the lookups are what remains.
        for (; x + 8 <= w; x += 8) {
            uint64_t in, mapped = 0;
            std::memcpy(&in, src + x, 8);
            for (int k = 0; k < 8; k += 2) {
                mapped |= uint64_t{even[(in >> (8 * k)) & 0xFF]} << (8 * k);
                mapped |= uint64_t{odd[(in >> (8 * k + 8)) & 0xFF]} << (8 * k + 8);
            }
            std::memcpy(d + x, &mapped, 8);
        }
    }
    for (; x + 1 < w; x += 2) {
        d[x] = even[src[x]];
        d[x + 1] = odd[src[x + 1]];
    }
    if (x < w) d[x] = even[src[x]];
}

#ifdef KAVPCI_X86
// 64 table lookups per step with byte permutes.
KAVPCI_VBMI int MapRowVbmi(const uint8_t* src, uint8_t* d, int w, const uint8_t* even,
                           const uint8_t* odd) {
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
#endif

void MapRow(RenderIsa isa, const uint8_t* src, uint8_t* d, int w, const uint8_t* even,
            const uint8_t* odd) {
    int x = 0;
#ifdef KAVPCI_X86
    if (isa == RenderIsa::Avx512Vbmi) x = MapRowVbmi(src, d, w, even, odd);
#else
    (void)isa;
#endif
    MapRowPlain(src, d, w, x, even, odd);
}

// Source rows with the channel tables already applied, each sample through the table of its
// own colour: one lookup per raw sample instead of three per output pixel. Interpolating the
// mapped samples differs from mapping interpolated ones only at colour edges under a strong
// gamma, and makes the render several times faster.
class MappedRows {
public:
    MappedRows(const RawImage& im, const ChannelTables& t, RenderIsa isa)
        : im_(im), t_(t), isa_(isa) {}
    const uint8_t* Row(int y) {
        // Mirror across the edges; a mirrored row has the colours of the missing one.
        if (y < 0) y = im_.height > 1 ? 1 : 0;
        if (y >= im_.height) y = im_.height > 1 ? im_.height - 2 : 0;
        Slot& s = slots_[y % 3];
        if (s.row != y) {
            if (s.data.empty()) s.data.resize(static_cast<size_t>(im_.width) + 2 * kPad);
            const uint8_t* src = im_.pixels + static_cast<std::ptrdiff_t>(y) * im_.stride;
            const bool redRow = ((y + im_.phase.y) & 1) == 0;
            // colour of even columns (after the phase) and of odd ones
            const uint8_t* even = redRow ? t_.lut[0].data() : t_.lut[1].data();
            const uint8_t* odd = redRow ? t_.lut[1].data() : t_.lut[2].data();
            if (im_.phase.x & 1) std::swap(even, odd);
            MapRow(isa_, src, s.data.data() + kPad, im_.width, even, odd);
            s.row = y;
        }
        return s.data.data() + kPad;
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
    // Three planes of at least n bytes each, readable kPad bytes further.
    void Planes(int n, uint8_t** p) {
        const size_t each = static_cast<size_t>(n) + kPad;
        if (planes_.size() < each * 3) planes_.resize(each * 3);
        for (int i = 0; i < 3; ++i)
            p[i] = planes_.data() + i * each;
    }

private:
    struct Slot {
        int row = -1;
        std::vector<uint8_t> data;
    };
    const RawImage& im_;
    const ChannelTables& t_;
    const RenderIsa isa_;
    Slot slots_[3];
    std::vector<uint8_t> planes_;
    std::vector<uint8_t> alternating_;
};

struct Pixel {
    uint8_t r, g, b;
};

// One pixel of a row from the mapped rows; neighbours beyond the image are mirrored across the
// edge, which keeps their colour right.
Pixel EdgePixel(const RawImage& im, const uint8_t* up, const uint8_t* row, const uint8_t* dn,
                bool redRow, int x) {
    const int W = im.width;
    const int xl = x > 0 ? x - 1 : (W > 1 ? 1 : 0);
    const int xr = x + 1 < W ? x + 1 : (W > 1 ? W - 2 : 0);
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
    return {static_cast<uint8_t>(R), static_cast<uint8_t>(G), static_cast<uint8_t>(B)};
}

// The three colour planes of a row's interior in one pass the compiler vectorizes: every
// candidate value (the sample itself, left/right, up/down, the four sides, the four corners) is
// computed for every column and picked by column parity; `first` is 0xFF on columns of the
// row's first colour (red on a red row, green on a blue row) and 0 on the others.
template <bool RedRow>
[[gnu::always_inline]] inline void
PlanesBody(const uint8_t* __restrict r, const uint8_t* __restrict u, const uint8_t* __restrict d,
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

template <bool RedRow>
void PlanesPlain(const uint8_t* r, const uint8_t* u, const uint8_t* d, const uint8_t* first,
                 uint8_t* R, uint8_t* G, uint8_t* B, int n) {
    PlanesBody<RedRow>(r, u, d, first, R, G, B, n);
}

#ifdef KAVPCI_X86
// The same loop vectorized 32 bytes wide.
template <bool RedRow>
__attribute__((target("avx2"))) void PlanesAvx2(const uint8_t* r, const uint8_t* u,
                                                const uint8_t* d, const uint8_t* first, uint8_t* R,
                                                uint8_t* G, uint8_t* B, int n) {
    PlanesBody<RedRow>(r, u, d, first, R, G, B, n);
}
#endif

void InterleavePlain(const uint8_t* __restrict R, const uint8_t* __restrict G,
                     const uint8_t* __restrict B, uint8_t* __restrict o, int n) {
    for (int i = 0; i < n; ++i) {
        o[3 * i] = R[i];
        o[3 * i + 1] = G[i];
        o[3 * i + 2] = B[i];
    }
}

#ifdef KAVPCI_X86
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
#endif

void Interleave(RenderIsa isa, const uint8_t* R, const uint8_t* G, const uint8_t* B, uint8_t* o,
                int n) {
#ifdef KAVPCI_X86
    if (isa >= RenderIsa::Ssse3) return InterleaveSsse3(R, G, B, o, n);
#else
    (void)isa;
#endif
    InterleavePlain(R, G, B, o, n);
}

#ifdef KAVPCI_X86
// (a + b + c + d + 2) >> 2 from the byte averages ab of a, b and cd of c, d: averaging the two
// averages rounds up once too often when their sum is odd and either pair's sum was odd.
KAVPCI_VBMI inline __m512i Mean4(__m512i a, __m512i b, __m512i c, __m512i d, __m512i ab,
                                 __m512i cd) {
    const __m512i late = _mm512_ternarylogic_epi32(_mm512_xor_si512(ab, cd), _mm512_xor_si512(a, b),
                                                   _mm512_xor_si512(c, d), 0xE0); // A & (B | C)
    return _mm512_sub_epi8(_mm512_avg_epu8(ab, cd), _mm512_and_si512(late, _mm512_set1_epi8(1)));
}

struct Rgb64 {
    __m512i r, g, b;
};

// 64 interior pixels of a row; `own` marks the lanes that hold the row's red (or blue) sample.
template <bool RedRow>
KAVPCI_VBMI inline Rgb64 Demosaic64(const uint8_t* r, const uint8_t* u, const uint8_t* d,
                                    __mmask64 own) {
    const __m512i l = _mm512_loadu_si512(r - 1), c = _mm512_loadu_si512(r);
    const __m512i rr = _mm512_loadu_si512(r + 1);
    const __m512i up = _mm512_loadu_si512(u), dn = _mm512_loadu_si512(d);
    const __m512i ul = _mm512_loadu_si512(u - 1), ur = _mm512_loadu_si512(u + 1);
    const __m512i dl = _mm512_loadu_si512(d - 1), dr = _mm512_loadu_si512(d + 1);
    const __m512i hor = _mm512_avg_epu8(l, rr), ver = _mm512_avg_epu8(up, dn);
    const __m512i cross = Mean4(l, rr, up, dn, hor, ver);
    const __m512i diag = Mean4(ul, ur, dl, dr, _mm512_avg_epu8(ul, ur), _mm512_avg_epu8(dl, dr));
    const __m512i same = _mm512_mask_blend_epi8(own, hor, c);
    const __m512i green = _mm512_mask_blend_epi8(own, c, cross);
    const __m512i other = _mm512_mask_blend_epi8(own, ver, diag);
    return RedRow ? Rgb64{same, green, other} : Rgb64{other, green, same};
}

__mmask64 KeepFirst(int n) {
    return n >= 64 ? ~__mmask64{0} : (__mmask64{1} << n) - 1;
}

// The first n bytes of v (all 64 when n is larger); a masked store is far slower than a plain
// one on some processors, so only a row's last vector takes one.
KAVPCI_VBMI inline void StoreFirst(uint8_t* p, int n, __m512i v) {
    if (n >= 64)
        _mm512_storeu_si512(p, v);
    else
        _mm512_mask_storeu_epi8(p, KeepFirst(n), v);
}

// Byte permutes that turn 64 pixels of three planes into 192 bytes R, G, B, R, ...
struct InterleaveIndex {
    alignas(64) uint8_t rg[3][64]; // into red (0-63) and green (64-127)
    alignas(64) uint8_t b[3][64];
    __mmask64 blue[3];
};

const InterleaveIndex& Interleave64() {
    static const InterleaveIndex t = [] {
        InterleaveIndex x{};
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 64; ++k) {
                const int at = 64 * j + k, p = at / 3, c = at % 3;
                x.rg[j][k] = static_cast<uint8_t>(c == 1 ? 64 + p : p);
                x.b[j][k] = static_cast<uint8_t>(p);
                if (c == 2) x.blue[j] |= __mmask64{1} << k;
            }
        return x;
    }();
    return t;
}

template <bool RedRow>
KAVPCI_VBMI void InterleavedVbmi(const uint8_t* r, const uint8_t* u, const uint8_t* d,
                                 __mmask64 own, uint8_t* out, int n) {
    const InterleaveIndex& t = Interleave64();
    for (int i = 0; i < n; i += 64, out += 192) {
        const Rgb64 v = Demosaic64<RedRow>(r + i, u + i, d + i, own);
        const int bytes = std::min(64, n - i) * 3;
        for (int j = 0; j < 3 && 64 * j < bytes; ++j) {
            const __m512i rg = _mm512_permutex2var_epi8(v.r, _mm512_load_si512(t.rg[j]), v.g);
            const __m512i x =
                _mm512_mask_permutexvar_epi8(rg, t.blue[j], _mm512_load_si512(t.b[j]), v.b);
            StoreFirst(out + 64 * j, bytes - 64 * j, x);
        }
    }
}

#endif

// Demosaics (bilinear) columns [x0, x1) of row y from the mapped rows, either interleaved into
// `out`, 3 bytes a pixel, or (out null) into the planes R, G, B whose first byte is column x0.
// Edge columns go through the general path, the interior through whole-row vector loops.
void ColourRow(const RawImage& im, RenderIsa isa, MappedRows& rows, int y, int x0, int x1,
               uint8_t* out, uint8_t* R, uint8_t* G, uint8_t* B) {
    const uint8_t* up = rows.Row(y - 1);
    const uint8_t* dn = rows.Row(y + 1);
    const uint8_t* row = rows.Row(y);
    const bool redRow = ((y + im.phase.y) & 1) == 0;
    uint8_t* planes[3];
    if (out && isa != RenderIsa::Avx512Vbmi) {
        // Planes first, interleaved at the end.
        rows.Planes(x1 - x0, planes);
        ColourRow(im, isa, rows, y, x0, x1, nullptr, planes[0], planes[1], planes[2]);
        Interleave(isa, planes[0], planes[1], planes[2], out, x1 - x0);
        return;
    }
    auto edge = [&](int x) {
        const Pixel p = EdgePixel(im, up, row, dn, redRow, x);
        if (out) {
            uint8_t* o = out + 3 * (x - x0);
            o[0] = p.r;
            o[1] = p.g;
            o[2] = p.b;
        } else {
            R[x - x0] = p.r;
            G[x - x0] = p.g;
            B[x - x0] = p.b;
        }
    };
    const int i0 = std::max(x0, 1), i1 = std::min(x1, im.width - 1);
    int x = x0;
    for (; x < std::min(i0, x1); ++x)
        edge(x);
    if (i0 < i1) {
        const int n = i1 - i0, at = i0 - x0;
#ifdef KAVPCI_X86
        if (isa == RenderIsa::Avx512Vbmi && out) {
            // Lanes are columns i0, i0 + 1, ...; the row's own colour sits on every other one.
            const bool ownFirst = ((i0 + im.phase.x + (redRow ? 0 : 1)) & 1) == 0;
            const __mmask64 own = ownFirst ? 0x5555555555555555ull : 0xAAAAAAAAAAAAAAAAull;
            if (redRow)
                InterleavedVbmi<true>(row + i0, up + i0, dn + i0, own, out + 3 * at, n);
            else
                InterleavedVbmi<false>(row + i0, up + i0, dn + i0, own, out + 3 * at, n);
        } else
#endif
        {
            const uint8_t* first = rows.Alternating(((i0 + im.phase.x) & 1) != 0);
            auto pass = redRow ? PlanesPlain<true> : PlanesPlain<false>;
#ifdef KAVPCI_X86
            if (isa >= RenderIsa::Avx2) pass = redRow ? PlanesAvx2<true> : PlanesAvx2<false>;
#endif
            pass(row + i0, up + i0, dn + i0, first, R + at, G + at, B + at, n);
        }
        x = i1;
    }
    for (; x < x1; ++x)
        edge(x);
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

// A stretched row takes, for each target pixel, one source pixel: column xmap[i], here from
// planes that start at column `first`.
void GatherPlain(const uint8_t* R, const uint8_t* G, const uint8_t* B, const int* xmap, int first,
                 uint8_t* out, int n) {
    for (int i = 0; i < n; ++i, out += 3) {
        const int at = xmap[i] - first;
        out[0] = R[at];
        out[1] = G[at];
        out[2] = B[at];
    }
}

#ifdef KAVPCI_X86
// Where the processor permutes bytes, a stretched row is written straight from the demosaiced
// vectors, in 64-byte pieces of the target row stored whole and in order. A run is one vector:
// 64 source columns from the first one it samples, demosaiced once, covering as many whole
// pieces as their pixels' columns allow (a piece that spans more is split over runs). Each part
// (a run's share of a piece) is two byte permutes merged into the piece. Columns no target
// pixel samples are mostly not demosaiced at all. Pixels of the image's edge columns are put
// right by the general path afterwards.
struct StretchPlan {
    struct Run {
        int column;             // source columns [column, column + 64)
        int firstPart, endPart; // its parts
    };
    struct alignas(64) Part {
        uint8_t rg[64];         // into the run's red (0-63) and green (64-127) lanes
        uint8_t b[64];          // into its blue lanes
        uint64_t fromRg, fromB; // the piece's bytes this part gives
        int at;                 // the piece: target bytes [at, at + 64) of the row
        int store;              // after this part: bytes of the piece to store, or 0
        bool whole;             // the part gives the whole piece
    };
    std::vector<Run> runs;
    std::vector<Part> parts;
    std::vector<std::pair<int, int>> edges; // target pixel, edge column
};

// `lead` is the number of bytes before the first 64-byte boundary of every target row (0 when
// the rows do not share one), so that whole pieces are whole cache lines.
StretchPlan PlanStretch(const std::vector<int>& xmap, int width, int lead) {
    StretchPlan plan;
    const int n = static_cast<int>(xmap.size()), bytes = 3 * n;
    for (int i = 0; i < n && xmap[i] == 0; ++i)
        plan.edges.emplace_back(i, 0);
    for (int i = n - 1; i >= 0 && xmap[i] >= width - 1; --i)
        if (xmap[i] > 0) plan.edges.emplace_back(i, xmap[i]);
    // The piece holding byte b, and the end of the piece starting at `at`.
    auto pieceAt = [lead](int b) { return b < lead ? 0 : lead + (b - lead) / 64 * 64; };
    auto pieceEnd = [lead, bytes](int at) { return std::min(bytes, at < lead ? lead : at + 64); };
    plan.parts.reserve(static_cast<size_t>(bytes) / 64 * 2 + 4);
    for (int pos = 0; pos < bytes;) {
        const int column = xmap[pos / 3];
        // Bytes of the pixels this run can give: up to the first pixel 64 columns on.
        int last = pos / 3;
        while (last + 1 < n && xmap[last + 1] < column + 64)
            ++last;
        int end = 3 * (last + 1);
        // End on a piece boundary when the run reaches one, so that pieces are seldom split.
        if (end < bytes && pieceAt(end) > pos) end = pieceAt(end);
        const int first = static_cast<int>(plan.parts.size());
        for (int at = pieceAt(pos); at < end; at = pieceEnd(at)) {
            const int from = std::max(pos, at), to = std::min(end, pieceEnd(at));
            StretchPlan::Part& part = plan.parts.emplace_back();
            part.at = at;
            part.fromRg = part.fromB = 0;
            // A piece is stored whole (short of the row's end); a short first piece's spill
            // is put right by the next one.
            part.store = to == pieceEnd(at) ? std::min(64, bytes - at) : 0;
            part.whole = from == at && to == pieceEnd(at);
            // Bytes outside [from, to) are not taken from this part; any lane will do.
            const int pFrom = from / 3, pTo = (to - 1) / 3;
            for (int k = 0, p = at / 3, c = at % 3; k < 64; ++k) {
                const auto rel = static_cast<uint8_t>(xmap[std::clamp(p, pFrom, pTo)] - column);
                part.rg[k] = static_cast<uint8_t>((c == 1 ? 64 : 0) + rel);
                part.b[k] = rel;
                if (at + k >= from && at + k < to)
                    (c == 2 ? part.fromB : part.fromRg) |= uint64_t{1} << k;
                if (++c == 3) {
                    c = 0;
                    ++p;
                }
            }
        }
        plan.runs.push_back({column, first, static_cast<int>(plan.parts.size())});
        pos = end;
    }
    return plan;
}

// The live view and playback draw the same stretch frame after frame; each thread keeps the
// plan of its last one.
const StretchPlan& PlanStretchOnce(const std::vector<int>& xmap, int width, int lead) {
    thread_local struct {
        std::vector<int> xmap;
        int width = -1, lead = -1;
        StretchPlan plan;
    } last;
    if (last.width != width || last.lead != lead || last.xmap != xmap) {
        last.plan = PlanStretch(xmap, width, lead);
        last.xmap = xmap;
        last.width = width;
        last.lead = lead;
    }
    return last.plan;
}

// `ownParity` is the parity of the columns that hold the row's red (or blue) sample.
template <bool RedRow>
KAVPCI_VBMI void StretchVbmi(const uint8_t* row, const uint8_t* up, const uint8_t* dn,
                             int ownParity, const StretchPlan& plan, uint8_t* out) {
    const StretchPlan::Part* const parts = plan.parts.data();
    __m512i piece = _mm512_setzero_si512();
    for (const StretchPlan::Run& run : plan.runs) {
        const __mmask64 own =
            ((run.column & 1) == ownParity) ? 0x5555555555555555ull : 0xAAAAAAAAAAAAAAAAull;
        const int c = run.column;
        const Rgb64 v = Demosaic64<RedRow>(row + c, up + c, dn + c, own);
        for (const StretchPlan::Part* p = parts + run.firstPart; p < parts + run.endPart; ++p) {
            const __m512i rg = _mm512_permutex2var_epi8(v.r, _mm512_load_si512(p->rg), v.g);
            // A whole piece does not wait for the one before.
            piece = p->whole ? rg : _mm512_mask_blend_epi8(p->fromRg, piece, rg);
            piece = _mm512_mask_permutexvar_epi8(piece, p->fromB, _mm512_load_si512(p->b), v.b);
            if (p->store) StoreFirst(out + p->at, p->store, piece);
        }
    }
}

void StretchRow(const RawImage& im, MappedRows& rows, int y, const StretchPlan& plan,
                uint8_t* out) {
    const uint8_t* up = rows.Row(y - 1);
    const uint8_t* dn = rows.Row(y + 1);
    const uint8_t* row = rows.Row(y);
    const bool redRow = ((y + im.phase.y) & 1) == 0;
    const int ownParity = (im.phase.x + (redRow ? 0 : 1)) & 1;
    if (redRow)
        StretchVbmi<true>(row, up, dn, ownParity, plan, out);
    else
        StretchVbmi<false>(row, up, dn, ownParity, plan, out);
    for (auto [i, column] : plan.edges) {
        const Pixel p = EdgePixel(im, up, row, dn, redRow, column);
        out[3 * i] = p.r;
        out[3 * i + 1] = p.g;
        out[3 * i + 2] = p.b;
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

    const RenderIsa isa = std::min(CpuIsa(), isaLimit.load(std::memory_order_relaxed));
    MappedRows mapped(im, t, isa);
    const int sw = src.Width(), sh = src.Height(), n = tx1 - tx0;
    // Source columns the visible target samples: [sx0, sx1), and for a stretch each target
    // pixel's column. Only these columns of only the sampled rows are rendered.
    int sx0 = src.left + (tx0 - x), sx1 = sx0 + n;
    std::vector<int> xmap;
    uint8_t* planes[3] = {};
#ifdef KAVPCI_X86
    const StretchPlan* plan = nullptr;
#endif
    const bool stretch = w != sw;
    const bool vbmi = isa == RenderIsa::Avx512Vbmi;
    if (stretch) {
        xmap.resize(n);
        for (int i = 0; i < n; ++i)
            xmap[i] = src.left + static_cast<int>((int64_t{tx0 + i - x} * sw) / w);
        sx0 = xmap.front();
        sx1 = xmap.back() + 1;
#ifdef KAVPCI_X86
        if (im.colour && vbmi) {
            const auto row0 = reinterpret_cast<uintptr_t>(dc.bits) +
                              static_cast<uintptr_t>(ty0) * dc.stride + tx0 * 3;
            plan =
                &PlanStretchOnce(xmap, im.width, dc.stride % 64 ? 0 : static_cast<int>(-row0 & 63));
        }
#endif
        if (im.colour && !vbmi) mapped.Planes(sx1 - sx0, planes);
    }
    const uint8_t* last = nullptr; // the target row drawn last, and its source row
    int lastSy = -1;
    for (int ty = ty0; ty < ty1; ++ty) {
        const int sy = src.top + static_cast<int>((int64_t{ty - y} * sh) / h);
        uint8_t* out = dc.bits + static_cast<std::ptrdiff_t>(ty) * dc.stride + tx0 * 3;
        if (sy == lastSy) { // an enlargement repeats the row
            std::memmove(out, last, static_cast<size_t>(n) * 3);
            continue;
        }
        last = out;
        lastSy = sy;
#ifdef KAVPCI_X86
        // The write streams of the picture's rows are broken where the target is narrower
        // than the picture; asking early for the next row's first lines keeps them flowing.
        for (int line = 0; line < 8; ++line)
            _mm_prefetch(reinterpret_cast<const char*>(out + dc.stride + 64 * line), _MM_HINT_ET0);
#endif
        if (!stretch) {
            if (im.colour)
                ColourRow(im, isa, mapped, sy, sx0, sx1, out, nullptr, nullptr, nullptr);
            else
                MonoRow(im, sy, sx0, sx1, t, out);
        } else if (!im.colour) {
            const uint8_t* row = im.pixels + static_cast<std::ptrdiff_t>(sy) * im.stride;
            for (int i = 0; i < n; ++i) {
                const uint8_t c = row[xmap[i]];
                out[3 * i] = t.lut[0][c];
                out[3 * i + 1] = t.lut[1][c];
                out[3 * i + 2] = t.lut[2][c];
            }
        }
#ifdef KAVPCI_X86
        else if (vbmi)
            StretchRow(im, mapped, sy, *plan, out);
#endif
        else {
            ColourRow(im, isa, mapped, sy, sx0, sx1, nullptr, planes[0], planes[1], planes[2]);
            GatherPlain(planes[0], planes[1], planes[2], xmap.data(), sx0, out, n);
        }
    }
    return VDR_OK;
}

} // namespace kavpci
