// Raw 8-bit frames to 24-bit pictures: balance and gamma lookup tables, Bayer demosaicing,
// source crop and stretch. Pure functions, no device; the library calls them on mapped frame
// memory.
#pragma once

#include <array>
#include <cstdint>

#include "kavpci/kavpci.h"

namespace kavpci {

struct Triple {
    int r = 0, g = 0, b = 0;
    bool IsZero() const { return r == 0 && g == 0 && b == 0; }
    int operator[](int i) const { return i == 0 ? r : i == 1 ? g : b; }
};

// Dark and white references of one unit, as set by the balance calls.
struct Balance {
    Triple darkRef, darkTarget;
    Triple brightRef, brightTarget;
    double gamma = 1.0;
};

// One table per channel: raw level -> displayed level.
struct ChannelTables {
    std::array<std::array<uint8_t, 256>, 3> lut; // R, G, B
};

ChannelTables BuildTables(const Balance& balance);

// Position of the red pixel in a 2x2 Bayer cell: RGGB is (0, 0), GRBG (1, 0), GBRG (0, 1),
// BGGR (1, 1).
struct BayerPhase {
    int x = 0, y = 0;
};

struct RawImage {
    const uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
    bool colour = false;
    BayerPhase phase;
};

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};

// Resolves -1 edges against the image; false when the rectangle is empty or leaves the image.
bool ResolveSourceRect(int left, int top, int right, int bottom, int width, int height, Rect* out);

// Instruction sets the render can use, narrowest first. It takes the widest the processor has
// unless a test or bench lowers the limit to run the narrower paths on the same machine.
enum class RenderIsa { Plain, Ssse3, Avx2, Avx512Vbmi };
RenderIsa RenderIsaAvailable();
// Sets the widest set the render may use; returns the previous limit.
RenderIsa LimitRenderIsa(RenderIsa limit);

// Draws `src` of the image into the target rectangle (x, y, w, h) of `dc`, stretched, clipped
// to the context. Returns VDR_OK or VDR_ERR_BAD_ARGUMENT.
int Render(const RawImage& image, const Rect& src, const ChannelTables& tables,
           const VdrDeviceContext& dc, int x, int y, int w, int h);

} // namespace kavpci
