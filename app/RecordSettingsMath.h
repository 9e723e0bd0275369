// Record settings without a widget: the items of the record controls, the rate/shutter rule, the
// custom shutter, the preset resolutions of a frame rate, the record time and the Image Quality
// menu's white-balance items.
#pragma once

#include <string>
#include <vector>

// Items of the main window's record lists; the frame-rate and the first twenty shutter items are
// the Default Settings dialog's too.
constexpr int FrameRateItemCount = 13;
extern const char* const FrameRateItems[13];
extern const char* const ShutterItems[20];
constexpr int CustomShutterIndex = 20; // the shutter list's last item
extern const char* const GainItems[4];
extern const char* const WBItems[5];
extern const char* const GammaItems[3];
extern const double GammaValues[3];

// The twenty-one shutter items: "1/60" ... "1/200000", "Custom".
std::vector<std::string> ShutterListItems();
// The frame-rate item of a rate, -1 when the list has none.
int FrameRateIndexOf(int rate);
// "1/" + rate.
std::string ShutterItemOf(int rate);
// The denominator an item stands for: the text without its first two characters ("1/500" gives
// 500); 0 when that is not a positive whole number ("Custom").
int ShutterOfItem(const std::string& item);

// ---- Custom shutter ----
constexpr int MinCustomShutterUs = 5;
// The denominator of an exposure of us microseconds (nearest integer): 250 gives 4000.
int ShutterFromMicroseconds(int us);
// The microseconds the dialog opens with for a shutter of 1/shutter s.
int MicrosecondsOfShutter(int shutter);
// The custom item after an entry: "Custom " + text + "us".
std::string CustomShutterItem(const std::string& entered);
// Only the characters "0" to "9" (an empty text is whole too: the edit may be cleared).
bool IsWholeNumberText(const std::string& text);

// The shutter that goes to the head: the exposure never exceeds the frame period, and a
// frame-rate change always resets the shutter to one frame period.
int EffectiveShutter(bool frameRateChanged, int rate, int shutter);
// At 60 frames/s with a 1/60 shutter the head cannot drive the sVGA output.
bool SVGALocked(int rate, int shutter);

// ---- Presets ----
// A preset height as a Beta board allows it (1024 -> 1022, 1020 -> 1022, 720 -> 718, ...).
int PresetHeight(int height, int beta);
// The items of the preset list for a frame rate; the last is always "Custom".
std::vector<std::string> PresetListItems(int frameRate, int beta);
// "640 x 480" gives 640 and 480; false for "Custom" or anything else that is not a size.
bool ParsePresetItem(const std::string& item, int& width, int& height);

// ---- Record time ----
// A number in general format with `digits` significant digits (4.092, 0.5, 1.5E-6).
std::string FormatGeneral(double value, int digits);
// Seconds of recording that bufferCount buffers hold at frameRate: "4.092" for 2046 at 500.
std::string RecordTimeText(int bufferCount, int frameRate);

// ---- Image Quality menu ----
// The white-balance menu item (0 Off, 1 Tungsten, 2 Daylight, 3 User Defined) of a mode; -1 for
// Fluorescent, which has none.
int WBMenuItemOfMode(int mode);
// The mode a white-balance menu item selects: Off 0, Tungsten 1, Daylight 2, User Defined 4.
int WBModeOfMenuItem(int item);
