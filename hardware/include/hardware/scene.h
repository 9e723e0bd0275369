// What a Kavik II sensor sees: a textured background with a spinning rotor and a bouncing
// ball, and the frame number drawn in white on black at the top left of every read-out
// window, so each frame is identifiable by eye and by ReadFrameNumber.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace hardware {

class Scene {
public:
    static constexpr int kWidth = 1280;
    static constexpr int kHeight = 1024;
    // The drawn number occupies columns 2..101 and rows 2..21 of the window.
    static constexpr int kNumberBoxWidth = 104;
    static constexpr int kNumberBoxHeight = 22;

    explicit Scene(bool colour);

    // Renders the window (left, top, width, height) of the sensor for the frame with this
    // number, exposed at timeUs, into dst (width bytes per row, rows packed). Gain step 0..3
    // doubles the signal per step; exposure scales it around 1 ms.
    void Render(uint32_t frameNumber, int64_t timeUs, int left, int top, int width, int height,
                int gainStep, uint32_t exposureUs, uint8_t* dst) const;

    bool Colour() const { return colour_; }

private:
    const std::vector<uint8_t>& Background(int gainStep, uint32_t exposureUs) const;

    bool colour_;
    std::vector<uint8_t> base_;       // sensor values at unit gain, mosaicked for colour
    std::vector<uint8_t> rotorAngle_; // angle of each rotor pixel in 1/256 turns, 255 = outside
    std::vector<int> rotorHalf_;      // half-width of the rotor disk on each of its rows
    mutable std::mutex cacheMutex_;
    mutable std::vector<uint8_t> scaled_;
    mutable int scaledKey_ = -1;
};

// Reads the frame number drawn into a window at least kNumberBoxWidth x kNumberBoxHeight
// (rows packed, width bytes each); -1 when it cannot be read.
int64_t ReadFrameNumber(const uint8_t* image, int width, int height);

} // namespace hardware
