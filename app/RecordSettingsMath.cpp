/*
 * Supplies the texts and number conversions behind the record controls: the gain, white-balance
 * and gamma item tables, shutter items and their denominators, conversions between exposure
 * microseconds and shutter denominators, the rule that keeps the shutter no slower than the frame
 * rate, the preset sizes offered at each frame rate, the record-time text and the mapping between
 * white-balance modes and menu items. Every function is free-standing and keeps no state, so
 * callers can use them in any order. The only shared data are constant tables, read by index.
 */
#include "RecordSettingsMath.h"

#include "fgrabwrapper.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>

const char* const GainItems[4] = {"0 dB", "6 dB", "12 dB", "18 dB"};
const char* const WBItems[5] = {"OFF", "Tungsten", "Daylight", "Fluorescent", "User Defined"};
const char* const GammaItems[3] = {"1", "1.8", "2.2"};
// Parallel to GammaItems: entry i is the number that item i shows, so one index serves both.
const double GammaValues[3] = {1.0, 1.8, 2.2};

// The fixed shutter texts are copied in order and "Custom" is appended, so Custom's index equals
// the number of fixed items (twenty, matching CustomShutterIndex).
std::vector<std::string> ShutterListItems() {
    std::vector<std::string> items(std::begin(ShutterItems), std::end(ShutterItems));
    items.push_back("Custom");
    return items;
}

// Compares the rate's decimal text with each item's text exactly. A rate whose text no item spells
// the same way gives -1.
int FrameRateIndexOf(int rate) {
    const std::string text = std::to_string(rate);
    for (int i = 0; i < FrameRateItemCount; ++i)
        if (text == FrameRateItems[i]) return i;
    return -1;
}

std::string ShutterItemOf(int rate) {
    return "1/" + std::to_string(rate);
}

// Fewer than three characters cannot hold a two-character prefix plus a digit. The first two
// characters are dropped without being checked. The nine-digit cap keeps atoi within int range.
// "Custom" leaves "stom", which is not digits, so it gives 0.
int ShutterOfItem(const std::string& item) {
    if (item.size() < 3) return 0;
    const std::string number = item.substr(2);
    if (!IsWholeNumberText(number) || number.size() > 9) return 0;
    return std::atoi(number.c_str());
}

int ShutterFromMicroseconds(int us) {
    // Rounds 1,000,000 / us half to even. 250 gives 4000, and 3 gives 333333.33, which rounds to
    // 333333. Zero or negative input returns 0 rather than dividing.
    return us > 0 ? RoundHalfEven(1000000.0 / us) : 0;
}

int MicrosecondsOfShutter(int shutter) {
    // The same formula in the other direction. A shutter of 60 gives 16666.67, which rounds to
    // 16667 µs. A shutter of 0 gives 0.
    return shutter > 0 ? RoundHalfEven(1000000.0 / shutter) : 0;
}

std::string CustomShutterItem(const std::string& entered) {
    return "Custom " + entered + "us";
}

bool IsWholeNumberText(const std::string& text) {
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// A shutter denominator below the rate means an exposure longer than one frame. At rate 500,
// shutter 250 becomes 500 and shutter 1000 stays 1000. Any frame-rate change returns the rate
// itself.
int EffectiveShutter(bool frameRateChanged, int rate, int shutter) {
    return frameRateChanged || shutter < rate ? rate : shutter;
}

bool SVGALocked(int rate, int shutter) {
    // True only for this exact pair; 60 with any other shutter is not locked.
    return rate == 60 && shutter == 60;
}

// A beta of 0 leaves every height as is. Otherwise each listed height drops by two, except 1024
// and 1020, which both become 1022. Unlisted heights pass through unchanged.
int PresetHeight(int height, int beta) {
    if (beta == 0) return height;
    switch (height) {
    case 1024:
    case 1020:
        return 1022;
    case 720:
        return 718;
    case 512:
        return 510;
    case 600:
        return 598;
    case 480:
        return 478;
    case 384:
        return 382;
    case 240:
        return 238;
    default:
        return height;
    }
}

std::vector<std::string> PresetListItems(int frameRate, int beta) {
    struct Size {
        int width, height;
    };
    static const Size slow[] = {{1280, 1024}, {1280, 720}, {1280, 512}, {1020, 1020}, {1020, 512},
                                {800, 600},   {768, 512},  {640, 512},  {640, 480},   {512, 512},
                                {512, 384},   {320, 240}};
    static const Size at1000[] = {{1280, 512}, {1020, 512}, {768, 512}, {640, 512},
                                  {640, 480},  {512, 512},  {512, 384}, {320, 240}};
    static const Size at2000[] = {{320, 240}};
    std::vector<Size> sizes;
    // Tiers: up to 500 gives twelve sizes, up to 1000 gives eight, up to 2000 gives only 320 x
    // 240. Above 2000 no size is added and the list holds only "Custom".
    if (frameRate <= 500)
        sizes.assign(std::begin(slow), std::end(slow));
    else if (frameRate <= 1000)
        sizes.assign(std::begin(at1000), std::end(at1000));
    else if (frameRate <= 2000)
        sizes.assign(std::begin(at2000), std::end(at2000));
    std::vector<std::string> items;
    for (const Size& s : sizes)
        items.push_back(std::to_string(s.width) + " x " +
                        std::to_string(PresetHeight(s.height, beta)));
    items.push_back("Custom");
    return items;
}

bool ParsePresetItem(const std::string& item, int& width, int& height) {
    // Width is the text before the first blank, and height is the text after the first "x ". For
    // "640 x 480" the blank is at 3 and "x " at 4, giving "640" and "480". "Custom" has no blank,
    // so it returns false and width and height are left untouched.
    const size_t blank = item.find(' ');
    const size_t x = item.find("x ");
    if (blank == std::string::npos || x == std::string::npos) return false;
    const std::string w = item.substr(0, blank), h = item.substr(x + 2);
    // The empty checks matter because IsWholeNumberText accepts an empty text. The five-digit cap
    // keeps atoi in range.
    if (w.empty() || h.empty() || w.size() > 5 || h.size() > 5 || !IsWholeNumberText(w) ||
        !IsWholeNumberText(h))
        return false;
    width = std::atoi(w.c_str());
    height = std::atoi(h.c_str());
    return true;
}

std::string FormatGeneral(double value, int digits) {
    // A NaN is the only value that is unequal to itself, so this test picks out "NAN" before the
    // infinity signs are examined.
    if (!std::isfinite(value)) return value != value ? "NAN" : value > 0 ? "INF" : "-INF";
    char b[64];
    std::snprintf(b, sizeof b, "%.*G", digits, value);
    // The platform writes exponents as "E+06"; the program's texts use "E+6".
    std::string s = b;
    const size_t e = s.find('E');
    if (e != std::string::npos) {
        // Skips the 'E' and its sign, then strips leading zeros while more than one character
        // follows. "1.5E-06" becomes "1.5E-6", and "1E+00" becomes "1E+0", which keeps its last
        // digit.
        size_t d = e + 2;
        while (d + 1 < s.size() && s[d] == '0')
            s.erase(d, 1);
    }
    return s;
}

std::string RecordTimeText(int bufferCount, int frameRate) {
    // A zero or negative rate returns "0" instead of dividing. 2046 buffers at 500 give 4.092.
    if (frameRate <= 0) return "0";
    return FormatGeneral(static_cast<double>(bufferCount) / frameRate, 6);
}

int WBMenuItemOfMode(int mode) {
    // Modes 0 to 2 are their own menu items and mode 4 is item 3. Mode 3 and any other value have
    // no item, so they give -1.
    switch (mode) {
    case 0:
    case 1:
    case 2:
        return mode;
    case 4:
        return 3;
    default:
        return -1;
    }
}

int WBModeOfMenuItem(int item) {
    static const int modes[] = {0, 1, 2, 4};
    // An item outside 0 to 3 selects mode 0 (Off).
    return item >= 0 && item < 4 ? modes[item] : 0;
}
