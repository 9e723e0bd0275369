// Record settings: the lists, the rate/shutter rule, the custom shutter and its dialog, the
// preset lists, the record time and the Image Quality menu's white-balance items.
#include "CustShutter.h"
#include "RecordSettingsMath.h"
#include "shell_fixture.h"

#include <QLineEdit>
#include <QPushButton>

namespace {

// Each case gives the shutter that EffectiveShutter sends. A changed rate always sends one frame
// period, 1/rate. Otherwise the selected 1/shutter is kept when it is at least as fast as the
// frame period, and replaced by 1/rate when it is slower. For example, 1/500 at 1000 frames/s
// lasts 2000 us, which is longer than the 1000 us period, so 1000 is sent.
TEST(RecordSettingsMath, ShutterFollowsTheFramePeriod) {
    struct Case {
        bool rateChanged;
        int rate, shutter, sent;
    } cases[] = {
        {true, 1000, 500, 1000},    // a rate change with 1/500 selected jumps to 1/1000
        {true, 1000, 20000, 1000},  // and a rate change always resets the shutter
        {false, 1000, 20000, 20000}, // a faster shutter is kept
        {false, 1000, 500, 1000},   // a slower one is replaced by one frame period
        {false, 60, 50, 60},        // custom 20000 us at 60 frames/s
        {false, 60, 4000, 4000},    // custom 250 us
    };
    // The streamed rate and shutter name the failing case, because several cases share a rate.
    for (const Case& c : cases)
        EXPECT_EQ(EffectiveShutter(c.rateChanged, c.rate, c.shutter), c.sent)
            << c.rate << " 1/" << c.shutter;
}

// SVGALocked holds only for the pair (60, 60). Either value alone does not lock it, as 60 with
// 1/125 or 1000 with 1/60 show.
TEST(RecordSettingsMath, SVGAIsLockedOnlyAtSixtyWithOneSixtieth) {
    EXPECT_TRUE(SVGALocked(60, 60));
    EXPECT_FALSE(SVGALocked(60, 125));
    EXPECT_FALSE(SVGALocked(125, 125));
    EXPECT_FALSE(SVGALocked(1000, 60));
}

// The list has 21 items, with 1/60 first, 1/200000 at index 19 and Custom at CustomShutterIndex.
TEST(RecordSettingsMath, ShutterItemsAndCustomValues) {
    const std::vector<std::string> items = ShutterListItems();
    ASSERT_EQ(items.size(), 21u);
    EXPECT_EQ(items[0], "1/60");
    EXPECT_EQ(items[19], "1/200000");
    EXPECT_EQ(items[CustomShutterIndex], "Custom");
    // Every frame rate has its "1/" + rate shutter item.
    for (int i = 0; i < FrameRateItemCount; ++i) {
        // FrameRateIndexOf must invert the FrameRateItems table, and each rate must have a
        // matching shutter item in the list.
        const int rate = std::stoi(FrameRateItems[i]);
        EXPECT_EQ(FrameRateIndexOf(rate), i);
        EXPECT_NE(std::find(items.begin(), items.end(), ShutterItemOf(rate)), items.end()) << rate;
    }
    // A rate missing from the table, such as 6000, yields -1 rather than an index.
    EXPECT_EQ(FrameRateIndexOf(6000), -1);

    // ShutterOfItem reads only items of the form "1/" plus digits. Custom entries, a bare "1/" and
    // an empty string all give 0.
    struct Item {
        const char* text;
        int shutter;
    } parsed[] = {{"1/500", 500},       {"1/200000", 200000}, {"Custom", 0},
                  {"Custom 250us", 0}, {"1/", 0},             {"", 0}};
    for (const Item& i : parsed)
        EXPECT_EQ(ShutterOfItem(i.text), i.shutter) << i.text;

    // ShutterFromMicroseconds turns a duration into the 1/x denominator as a whole number: 1000000
    // / 250 = 4000, and 1000000 / 3 = 333333.33 becomes 333333. Zero gives 0 instead of dividing.
    // MicrosecondsOfShutter goes the other way, so 1000000 / 3000 = 333.
    EXPECT_EQ(ShutterFromMicroseconds(250), 4000);
    EXPECT_EQ(ShutterFromMicroseconds(20000), 50);
    EXPECT_EQ(ShutterFromMicroseconds(3), 333333);
    EXPECT_EQ(ShutterFromMicroseconds(0), 0);
    EXPECT_EQ(MicrosecondsOfShutter(1000), 1000);
    EXPECT_EQ(MicrosecondsOfShutter(3000), 333);
    EXPECT_EQ(MicrosecondsOfShutter(0), 0);
    // CustomShutterItem wraps the typed microsecond text into the list label, which ShutterOfItem
    // then reads as 0.
    EXPECT_EQ(CustomShutterItem("250"), "Custom 250us");
}

// The presets offered depend on the rate. The rates 60 to 500 get all twelve sizes, 1000 keeps
// those of at most 512 rows, 2000 keeps only 320 x 240, and 3000 and above offer only Custom.
TEST(RecordSettingsMath, PresetListsByRateAndBeta) {
    using V = std::vector<std::string>;
    const V slow = {"1280 x 1024", "1280 x 720", "1280 x 512", "1020 x 1020", "1020 x 512",
                    "800 x 600",   "768 x 512",  "640 x 512",  "640 x 480",   "512 x 512",
                    "512 x 384",   "320 x 240",  "Custom"};
    const V at1000 = {"1280 x 512", "1020 x 512", "768 x 512", "640 x 512", "640 x 480",
                      "512 x 512",  "512 x 384",  "320 x 240", "Custom"};
    for (int rate : {60, 125, 250, 500})
        EXPECT_EQ(PresetListItems(rate, 0), slow) << rate;
    EXPECT_EQ(PresetListItems(1000, 0), at1000);
    EXPECT_EQ(PresetListItems(2000, 0), (V{"320 x 240", "Custom"}));
    for (int rate : {3000, 4000, 7000, 20000})
        EXPECT_EQ(PresetListItems(rate, 0), V{"Custom"}) << rate;

    // With the second argument 2, most listed heights are two rows less than the standard ones, as
    // 1024 to 1022 and 480 to 478. At 1000 frames/s the 512 becomes 510, and the entry at index 3
    // is 1020 x 1022.
    const V beta = PresetListItems(60, 2);
    EXPECT_EQ(beta[0], "1280 x 1022");
    EXPECT_EQ(beta[1], "1280 x 718");
    EXPECT_EQ(beta[3], "1020 x 1022");
    EXPECT_EQ(beta[5], "800 x 598");
    EXPECT_EQ(beta[8], "640 x 478");
    EXPECT_EQ(beta[10], "512 x 382");
    EXPECT_EQ(beta[11], "320 x 238");
    EXPECT_EQ(PresetListItems(1000, 2)[0], "1280 x 510");

    // ParsePresetItem fills w and h from "W x H" text. It returns false for Custom or non-numeric
    // parts, so callers must check the result before using w and h.
    int w = 0, h = 0;
    ASSERT_TRUE(ParsePresetItem("640 x 480", w, h));
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    ASSERT_TRUE(ParsePresetItem("1020 x 1022", w, h));
    EXPECT_EQ(h, 1022);
    EXPECT_FALSE(ParsePresetItem("Custom", w, h));
    EXPECT_FALSE(ParsePresetItem("a x b", w, h));
}

// RecordTimeText is frames divided by rate, in general format with six significant digits: 2046 /
// 500 = 4.092 and 1000 / 3000 = 0.333333. A zero rate gives "0". FormatGeneral uses exponent form
// once the integer part has more digits than the precision, so 1234567 becomes 1.23457E+6, and it
// drops trailing zeros.
TEST(RecordSettingsMath, RecordTimeInGeneralFormat) {
    EXPECT_EQ(RecordTimeText(2046, 500), "4.092");
    EXPECT_EQ(RecordTimeText(4096, 1000), "4.096");
    EXPECT_EQ(RecordTimeText(1000, 3000), "0.333333");
    EXPECT_EQ(RecordTimeText(100, 0), "0");
    EXPECT_EQ(FormatGeneral(1234567.0, 6), "1.23457E+6");
    EXPECT_EQ(FormatGeneral(20.0, 6), "20");
}

TEST(RecordSettingsMath, WhiteBalanceMenuMirror) {
    // Off, Tungsten, Daylight, User Defined; Fluorescent has no menu item.
    const int items[] = {0, 1, 2, -1, 3};
    // Mode 3 maps to -1, so it cannot be shown as a checked menu item.
    for (int mode = 0; mode < 5; ++mode)
        EXPECT_EQ(WBMenuItemOfMode(mode), items[mode]) << mode;
    // The reverse map skips mode 3, so menu item 3 selects mode 4. The two maps round-trip for
    // every mode except 3.
    const int modes[] = {0, 1, 2, 4};
    for (int item = 0; item < 4; ++item)
        EXPECT_EQ(WBModeOfMenuItem(item), modes[item]) << item;
}

// Only env_ from the ShellTest base is used, through ui(), to queue expected messages and count
// the ones shown.
class CustomShutter : public shelltest::ShellTest {};

// The dialog opens with the microseconds of 1/1000 and checks the text both at each key and at OK.
TEST_F(CustomShutter, RefusesAnythingButDigitsAtTheKeyAndBelowFiveAtOk) {
    TCShutter dlg(MicrosecondsOfShutter(1000));
    EXPECT_EQ(dlg.windowTitle(), "Custom Shutter");
    EXPECT_EQ(dlg.NewShutter->text(), "1000");

    // The message is queued before the key check that must raise it. A non-digit entry is refused
    // and the field is emptied.
    env_.ui().Expect("Please enter a whole number only.");
    dlg.NewShutter->setText("12a");
    dlg.NewShutterKeyDown();
    EXPECT_EQ(dlg.NewShutter->text(), "");

    // "3" is all digits, so only the lower bound of 5 us is refused. The dialog's result stays
    // Rejected, meaning it has not closed.
    env_.ui().Expect("Please enter a shutter speed of 5 Micro Seconds or more.");
    dlg.NewShutter->setText("3");
    dlg.NewShutterKeyDown();
    dlg.BitBtn1Click();
    EXPECT_EQ(dlg.result(), QDialog::Rejected); // still open

    // A valid 250 is accepted. Microseconds returns it, and it converts to the 1/4000 list
    // shutter.
    dlg.NewShutter->setText("250");
    dlg.BitBtn1Click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.Microseconds(), 250);
    EXPECT_EQ(ShutterFromMicroseconds(dlg.Microseconds()), 4000);
    // Exactly the two queued messages were shown, and the first was an error.
    EXPECT_EQ(env_.ui().Messages().size(), 2u);
    EXPECT_EQ(env_.ui().Messages()[0].type, rt::MsgType::Error);
}

} // namespace
