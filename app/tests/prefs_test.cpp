// The Default Settings and Advance Options dialogs.
#include "Advance.h"
#include "CustomTrig.h"
#include "InputGrid.h"
#include "Segment.h"
#include "SegmentMath.h"
#include "fgrabwrapper.h"
#include "RadioGroup.h"
#include "prefs.h"
#include "shell_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QGroupBox>
#include <QPushButton>
#include <QSpinBox>

using namespace shelltest;

namespace {

// The fixture sets known frame rate, shutter and full-frame default AOI values. It saves them, so
// the registry and Settings agree before each test.
class Prefs : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        Settings.DFPS = 1000;
        Settings.DSHUT = 2000;
        Settings.DefTop = 0;
        Settings.DefBottom = 1024;
        Settings.DefLeft = 0;
        Settings.DefRight = 1280;
        // Without this save, Stored would read whatever an earlier test left in the registry.
        SaveSettings();
    }
    // Stored reads a 4-byte value from the application's key under HKEY_LOCAL_MACHINE. If opening
    // or reading fails, the expectations record the failure and 0 is returned.
    static reg::DWORD Stored(const char* name) {
        reg::HKEY k = nullptr;
        reg::DWORD v = 0, cb = 4, type = 0;
        EXPECT_EQ(
            reg::RegOpenKeyExA(reg::HKEY_LOCAL_MACHINE, KavikRegistryKey, 0, reg::KEY_READ, &k),
            reg::ERROR_SUCCESS);
        EXPECT_EQ(
            reg::RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<reg::BYTE*>(&v), &cb),
            reg::ERROR_SUCCESS);
        reg::RegCloseKey(k);
        return v;
    }
    // Runs the main window's Default Settings with a handler that fills the dialog.
    bool Run(std::function<int(TPrefsForm&)> fill) {
        // The handler runs when the dialog opens modally, and its return value becomes the modal
        // result. The dynamic_cast throws if some other dialog opens instead.
        env_.ui().ExpectModal([fill](QDialog& d) { return fill(dynamic_cast<TPrefsForm&>(d)); });
        // RunDefaultSettings returns true when the dialog is confirmed and false on Cancel, as the
        // cancel tests below show.
        return RunDefaultSettings(nullptr, background_, &buffStatus_, grid_, cameras_);
    }

    // These members stand in for the main window state the dialog reads and changes. All four
    // camera pointers are null.
    QColor background_{Qt::black};
    QLabel buffStatus_{"12:00:00 Buffer: 1"};
    TInputGrid grid_;
    std::array<TKavikII*, 4> cameras_{};
};

// Swapped edges are put in order and then clamped: 900/100 becomes 100/900. Left 1300 and right 20
// become 20 and 1280, the default right edge.
TEST_F(Prefs, DefaultAoiIsClampedAndOrderedOnOk) {
    ASSERT_TRUE(Run([](TPrefsForm& f) {
        f.Top->setText("900");
        f.Bottom->setText("100");
        f.Left->setText("1300");
        f.Right->setText("20");
        f.OKbutClick();
        EXPECT_EQ(f.Top->text(), "100");
        EXPECT_EQ(f.Bottom->text(), "900");
        EXPECT_EQ(f.Left->text(), "20");
        EXPECT_EQ(f.Right->text(), "1280");
        // The dialog's own accept result from OKbutClick is passed back as the modal result.
        return f.result() == QDialog::Accepted ? rt::mrOk : rt::mrCancel;
    }));
    EXPECT_EQ(Settings.DefTop, 100);
    EXPECT_EQ(Settings.DefBottom, 900);
    EXPECT_EQ(Settings.DefLeft, 20);
    EXPECT_EQ(Settings.DefRight, 1280);
    // Stored confirms that OK wrote through to the registry, not only to Settings.
    EXPECT_EQ(Stored("DefTop"), 100u);
    EXPECT_EQ(Stored("DefRight"), 1280u);
}

// An edit cleared before OK keeps the edge's earlier value in Settings, and the edit itself stays
// empty.
TEST_F(Prefs, EmptiedAoiEditKeepsItsValue) {
    Settings.DefTop = 10;
    Settings.DefBottom = 500;
    Settings.DefLeft = 40;
    Settings.DefRight = 600;
    ASSERT_TRUE(Run([](TPrefsForm& f) {
        EXPECT_EQ(f.Left->text(), "40");
        f.Left->clear();
        f.Bottom->clear();
        f.Right->setText("700");
        f.OKbutClick();
        EXPECT_EQ(f.Left->text(), "");
        return rt::mrOk;
    }));
    EXPECT_EQ(Settings.DefTop, 10);
    EXPECT_EQ(Settings.DefBottom, 500);
    EXPECT_EQ(Settings.DefLeft, 40);
    EXPECT_EQ(Settings.DefRight, 700);

    // An empty edit still takes part in the ordering: the rectangle never turns inside out.
    ASSERT_TRUE(Run([](TPrefsForm& f) {
        f.Left->clear();
        f.Right->setText("30");
        f.OKbutClick();
        EXPECT_EQ(f.Left->text(), "30");
        EXPECT_EQ(f.Right->text(), "40");
        return rt::mrOk;
    }));
    EXPECT_EQ(Settings.DefLeft, 30);
    EXPECT_EQ(Settings.DefRight, 40);
}

// The shutter combo's index is kept at or above the frame-rate combo's index. A slower shutter is
// pulled up to the rate's index when either combo changes, and a faster one is left alone.
TEST_F(Prefs, ShutterNeverSlowerThanTheFrameRateItem) {
    struct Case {
        const char* rate;
        const char* shutterBefore;
        const char* changed; // "rate" or a shutter item chosen after the rate
        const char* shutterAfter;
    };
    const Case cases[] = {
        {"2000", "1/500", "rate", "1/2000"},    // index 5 over index 3
        {"2000", "1/5000", "rate", "1/5000"},   // already faster: left alone
        {"2000", "1/2000", "1/250", "1/2000"},  // a slower shutter is pulled back
        {"2000", "1/2000", "1/9000", "1/9000"}, // a faster one is kept
        {"10000", "1/6000", "rate", "1/7000"},  // the lists part at index 9; indexes rule
        {"125", "1/60", "rate", "1/125"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.rate) + " " + c.shutterBefore + " " + c.changed);
        TPrefsForm f(Qt::black);
        // Index 0 first, so the shutter chosen next is not pulled by a leftover rate.
        f.FrameRateCombo->setCurrentIndex(0); // any shutter may be set up first
        f.ShutterCombo->setCurrentIndex(f.ShutterCombo->findText(c.shutterBefore));
        f.FrameRateCombo->setCurrentIndex(f.FrameRateCombo->findText(c.rate));
        // "rate" marks rows where only the frame rate changes after the shutter.
        if (std::string(c.changed) != "rate")
            f.ShutterCombo->setCurrentIndex(f.ShutterCombo->findText(c.changed));
        EXPECT_EQ(f.ShutterCombo->currentText(), c.shutterAfter);
    }
}

// The AOI edits hold at most 4 characters. Text with a non-digit, including a minus sign, shows a
// message and empties the edit. Leading zeros are accepted.
TEST_F(Prefs, AoiEditsTakeDigitsOnly) {
    TPrefsForm f(Qt::black);
    EXPECT_EQ(f.Top->maxLength(), 4);
    env_.ui().Expect("Please enter a valid whole number.");
    f.Top->setText("12a");
    EXPECT_EQ(f.Top->text(), "");
    env_.ui().Expect("Please enter a valid whole number.");
    f.Right->setText("-5");
    EXPECT_EQ(f.Right->text(), "");
    f.Left->setText("0815");
    EXPECT_EQ(f.Left->text(), "0815");
    // Exactly two messages: the accepted "0815" adds none.
    EXPECT_EQ(env_.ui().Texts().size(), 2u);
}

// The constructor selects each control from Settings: TMode 2 shows "End" and WBMode 4 shows "User
// Defined". StoreToSettings writes the controls back without saving to the registry.
TEST_F(Prefs, ControlsShowTheSettingsAndOkStoresThem) {
    Settings.SyncMode = 3;
    Settings.Finfo = 1;
    Settings.DFPS = 7000;
    Settings.DSHUT = 9000;
    Settings.WBMode = 4;
    Settings.TMode = 2;
    Settings.FSIZE = 22;
    Settings.CR = 1;
    Settings.dbon = true;
    Settings.SavePath = "/data/save";
    Settings.Beta = 2;
    TPrefsForm f(Qt::black);
    EXPECT_EQ(f.SyncRadio->ItemIndex(), 3);
    EXPECT_EQ(f.datatags->ItemIndex(), 1);
    EXPECT_EQ(f.FrameRateCombo->currentText(), "7000");
    EXPECT_EQ(f.ShutterCombo->currentText(), "1/9000");
    EXPECT_EQ(f.WBCombo->currentText(), "User Defined");
    EXPECT_EQ(f.TRiggerCombo->currentText(), "End");
    EXPECT_EQ(f.finfofont->value(), 22);
    EXPECT_EQ(f.cutresradio->ItemIndex(), 1);
    EXPECT_TRUE(f.savedebugcheck->isChecked());
    EXPECT_EQ(f.savepath->text(), "/data/save");
    EXPECT_TRUE(f.BetaCB->isChecked());

    f.SyncRadio->SetItemIndex(0);
    f.FrameRateCombo->setCurrentIndex(f.FrameRateCombo->findText("20000"));
    f.BetaCB->setChecked(false);
    f.finfofont->setValue(40);
    // Only the values changed above move; the white balance stays 4.
    f.StoreToSettings();
    EXPECT_EQ(Settings.SyncMode, 0);
    EXPECT_EQ(Settings.DFPS, 20000);
    EXPECT_EQ(Settings.DSHUT, 9000); // the same index as 20000: kept
    EXPECT_EQ(Settings.Beta, 0);
    EXPECT_EQ(Settings.FSIZE, 40);
    EXPECT_EQ(Settings.WBMode, 4);

    // A stored rate that is not in the list selects nothing and is kept.
    Settings.DFPS = 1234;
    // A rate not in the list leaves the combo at index -1. StoreToSettings then leaves DFPS as it
    // was instead of writing a list value.
    TPrefsForm odd(Qt::black);
    EXPECT_EQ(odd.FrameRateCombo->currentIndex(), -1);
    odd.StoreToSettings();
    EXPECT_EQ(Settings.DFPS, 1234);
}

// Advance Options is hidden unless AdvDebug is 8063. Running the dialog without that code and
// cancelling still sets CPri to 1 and hides the buffer-number label.
TEST_F(Prefs, AdvanceOptionsOnlyWithTheServiceCode) {
    Settings.AdvDebug = 0;
    Settings.CPri = 4;
    buffStatus_.setVisible(true);
    env_.ui().ExpectModal([](QDialog& d) {
        EXPECT_TRUE(dynamic_cast<TPrefsForm&>(d).AdvOpts->isHidden());
        return rt::mrCancel;
    });
    EXPECT_FALSE(RunDefaultSettings(nullptr, background_, &buffStatus_, grid_, cameras_));
    EXPECT_EQ(Settings.CPri, 1);
    EXPECT_TRUE(buffStatus_.isHidden());

    Settings.AdvDebug = 8063;
    Settings.CPri = 2;
    Settings.SStat = false;
    SaveSettings();
    // With the code the button shows. CapRB opens on the current CPri index 2, and index 5 is
    // "Time Critical".
    ASSERT_TRUE(Run([this](TPrefsForm& f) {
        EXPECT_FALSE(f.AdvOpts->isHidden());
        env_.ui().ExpectModal([](QDialog& d) {
            auto& adv = dynamic_cast<TAdvForm&>(d);
            EXPECT_EQ(adv.windowTitle(), "Advance Options");
            EXPECT_EQ(adv.CapRB->ItemIndex(), 2);
            EXPECT_EQ(adv.CapRB->ItemText(5), "Time Critical");
            adv.CapRB->SetItemIndex(5);
            adv.ShowCB->setChecked(true);
            adv.ArmViewCB->setChecked(true);
            return rt::mrOk;
        });
        // Advance Options writes its choices into Settings at once, but the registry still holds 2
        // until the main dialog's OK saves it.
        f.AdvOptsClick();
        EXPECT_EQ(Settings.CPri, 5);
        EXPECT_TRUE(Settings.ArmView);
        EXPECT_EQ(Stored("CPri"), 2u); // nothing saved before the main dialog's OK
        f.OKbutClick();
        return rt::mrOk;
    }));
    // ShowCB and ArmViewCB reach the registry as SStat and ArmView, both 1.
    EXPECT_EQ(Stored("CPri"), 5u);
    EXPECT_EQ(Stored("SStat"), 1u);
    EXPECT_EQ(Stored("ArmView"), 1u);
    EXPECT_TRUE(Settings.CPri == 5);
    // The buffer-number text shows again, restarted at buffer 1.
    EXPECT_FALSE(buffStatus_.isHidden());
    EXPECT_TRUE(buffStatus_.text().endsWith(" Buffer: 1"));

    // A cancelled Advance Options changes nothing.
    ASSERT_TRUE(Run([this](TPrefsForm& f) {
        env_.ui().ExpectModal([](QDialog& d) {
            dynamic_cast<TAdvForm&>(d).CapRB->SetItemIndex(0);
            return rt::mrCancel;
        });
        f.AdvOptsClick();
        return rt::mrOk;
    }));
    EXPECT_EQ(Settings.CPri, 5);
}

// On OK each KavikII row whose status is "Offline" gets its own message naming the row, in grid
// order. The AVI row gets none, and the status text is not changed.
TEST_F(Prefs, CameraRowsNotConnectedAreEachConfirmed) {
    grid_.AddRow("Front", "KavikII", "Offline", "Master", "Color", "1");
    grid_.AddRow("clip.avi", "AVI", "", "", "", "0");
    grid_.AddRow("Side", "KavikII", "Offline", "Slave", "Monochrome", "2");
    env_.ui().Expect("Front not connected yet, but changes will take effect when connected.");
    env_.ui().Expect("Side not connected yet, but changes will take effect when connected.");
    ASSERT_TRUE(Run([](TPrefsForm& f) {
        f.FrameRateCombo->setCurrentIndex(0);
        f.OKbutClick();
        return rt::mrOk;
    }));
    EXPECT_EQ(grid_.Text(0, TInputGrid::ColStatus), "Offline");
    // Frame-rate index 0 is stored as 60.
    EXPECT_EQ(Stored("DFPS"), 60u);

    // Cancel: no confirmation, nothing stored.
    env_.ui().ExpectModal([](QDialog& d) {
        dynamic_cast<TPrefsForm&>(d).FrameRateCombo->setCurrentIndex(3);
        return rt::mrCancel;
    });
    EXPECT_FALSE(RunDefaultSettings(nullptr, background_, &buffStatus_, grid_, cameras_));
    EXPECT_EQ(Settings.DFPS, 60);
}

// ---- trigger position and memory segmentation -------------------------------------------------

// A main window as the segmentation dialog sees it: an optional current camera, what is
// connected, and the rebuilds asked for.
struct FakeSegmentHost {
    // An empty pointer makes the host report no current camera.
    std::unique_ptr<TKavikII> camera;
    // These answer the dialog's connection questions as set by each test.
    bool any = false, first = false;
    // This counts the segment rebuilds the dialog asks for.
    int builds = 0;
    // The lambdas capture this, so the fake must outlive any TMemSeg built from its host.
    TMemSegHost Host() {
        return {[this]() -> const TKavikII* { return camera.get(); }, [this] { return any; },
                [this] { return first; }, [this] { ++builds; }};
    }
};

// NumSegs 0 opens on "Custom" with the custom group enabled, and CustomUnits true selects
// "Seconds". With no camera the four record edits show "00000000". With a camera the times come
// from buffers and rate: 4096 / 500 = 8.192 s in all, and 1024 / 500 = 2.048 s per segment.
TEST_F(Prefs, MemorySegmentationOpensOnTheSettingsAndTheCurrentCamera) {
    Settings.NumSegs = 0;
    Settings.CustomUnits = true;
    Settings.CustomLen = "2.5";
    Settings.AutoInc = true;
    FakeSegmentHost none;
    TMemSeg empty(none.Host());
    EXPECT_EQ(empty.windowTitle(), "Memory Segmentation");
    EXPECT_EQ(empty.SetMemSegCB->currentText(), "Custom");
    EXPECT_TRUE(empty.CustomGB->isEnabled());
    EXPECT_EQ(empty.AdvOptRB->ItemText(empty.AdvOptRB->ItemIndex()), "Seconds");
    EXPECT_TRUE(empty.AutoIncSegCB->isChecked());
    EXPECT_EQ(empty.NewRecordEdit->text(), "2.5");
    for (QLineEdit* e : {empty.MaxRecTimeEdit, empty.MaxRecFrameEdit, empty.AvRecTimeEdit, empty.AvRecFrameEdit})
        EXPECT_EQ(e->text(), "00000000");

    Settings.NumSegs = 4;
    Settings.CustomUnits = false;
    FakeSegmentHost one;
    one.camera = std::make_unique<TKavikII>();
    one.camera->TotalBuffers = 4096;
    one.camera->BufferCount = 1024;
    one.camera->FrameRate = 500;
    TMemSeg d(one.Host());
    EXPECT_EQ(d.SetMemSegCB->currentText(), "4");
    EXPECT_FALSE(d.CustomGB->isEnabled());
    EXPECT_EQ(d.AdvOptRB->ItemText(d.AdvOptRB->ItemIndex()), "Frames");
    EXPECT_EQ(d.MaxRecTimeEdit->text(), "8.192");
    EXPECT_EQ(d.MaxRecFrameEdit->text(), "4096");
    EXPECT_EQ(d.AvRecTimeEdit->text(), "2.048");
    EXPECT_EQ(d.AvRecFrameEdit->text(), "1024");
    // The combo item at index 5 enables the custom group once the change handler runs.
    d.SetMemSegCB->setCurrentIndex(5);
    d.SetMemSegCBChange();
    EXPECT_TRUE(d.CustomGB->isEnabled());
}

// Seconds accept decimals. Malformed text shows a message and reverts to the last good value, "3".
// In frames a fraction shows the message and becomes 10.
TEST_F(Prefs, RecordLengthTypingAndTheMinimumOfTenFrames) {
    Settings.NumSegs = 0;
    Settings.CustomUnits = true;
    Settings.CustomLen = "3";
    FakeSegmentHost host;
    TMemSeg d(host.Host());
    struct Case {
        const char* text;
        int units; // 0 seconds, 1 frames
        const char* after;
        bool message;
    } cases[] = {
        {"12.5", 0, "12.5", false}, {"1.2.3", 0, "3", true}, {"4x", 0, "3", true},
        {"2.5", 1, "10", true},     {"25", 1, "25", false},
    };
    for (const Case& c : cases) {
        d.AdvOptRB->SetItemIndex(c.units);
        if (c.message) env_.ui().Expect(std::string("Please enter a whole/decimal number only."));
        d.NewRecordEdit->setText(c.text);
        d.NewRecordEditChange();
        EXPECT_EQ(d.NewRecordEdit->text(), c.after) << c.text;
    }
    // A change of units runs the same check: seconds with a fraction become frames.
    d.AdvOptRB->SetItemIndex(0);
    d.NewRecordEdit->setText("1.5");
    d.AdvOptRB->SetItemIndex(1);
    env_.ui().Expect(std::string("Please enter a whole/decimal number only."));
    d.AdvOptRBClick();
    EXPECT_EQ(d.NewRecordEdit->text(), "10");

    // The first OK with 9 frames refuses, shows the minimum message and sets the edit to 10. The
    // second OK accepts.
    d.NewRecordEdit->setText("9");
    env_.ui().Expect(std::string("The Minimum number of frames is 10."));
    d.BitBtn1Click();
    EXPECT_NE(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.NewRecordEdit->text(), "10");
    d.BitBtn1Click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    // In seconds a short length is fine.
    TMemSeg seconds(host.Host());
    seconds.AdvOptRB->SetItemIndex(0);
    seconds.NewRecordEdit->setText("1");
    seconds.BitBtn1Click();
    EXPECT_EQ(seconds.result(), QDialog::Accepted);
}

// With nothing connected, Set only shows a message and leaves Settings and the segments untouched.
// With a camera it stores the combo's choice (index 2 is 4 segments), AutoInc and frame units,
// requests one rebuild and refreshes the edits.
TEST_F(Prefs, SetAppliesTheSegmentationOnlyWithACamera) {
    Settings.NumSegs = 1;
    Settings.AutoInc = false;
    FakeSegmentHost host;
    TMemSeg d(host.Host());
    d.SetMemSegCB->setCurrentIndex(2);
    d.AutoIncSegCB->setChecked(true);
    env_.ui().Expect(std::string(
        "No cameras are currently connected, but the settings inputted will take affect once connected."));
    d.SetBtnClick();
    EXPECT_EQ(Settings.NumSegs, 1);
    EXPECT_FALSE(Settings.AutoInc);
    EXPECT_EQ(host.builds, 0);

    host.any = host.first = true;
    host.camera = std::make_unique<TKavikII>();
    host.camera->TotalBuffers = 4096;
    host.camera->BufferCount = 4096;
    host.camera->FrameRate = 1000;
    d.SetBtnClick();
    EXPECT_EQ(Settings.NumSegs, 4);
    EXPECT_TRUE(Settings.AutoInc);
    EXPECT_FALSE(Settings.CustomUnits);
    EXPECT_EQ(host.builds, 1);
    EXPECT_EQ(d.MaxRecFrameEdit->text(), "4096");
}

// The segmentation chosen from Default Settings is taken at the segmentation dialog's OK and the
// segments are rebuilt when Default Settings is confirmed, not when it is cancelled.
TEST_F(Prefs, SegmentationFromDefaultSettingsRebuildsOnlyOnOk) {
    // Both branches run: the segmentation dialog's OK writes NumSegs (index 4 is 16) either way.
    // Only confirming Default Settings requests the rebuild.
    for (bool confirm : {false, true}) {
        Settings.NumSegs = 1;
        FakeSegmentHost host;
        env_.ui().ExpectModal([this, confirm](QDialog& d) {
            auto& f = dynamic_cast<TPrefsForm&>(d);
            env_.ui().ExpectModal([](QDialog& m) {
                auto& seg = dynamic_cast<TMemSeg&>(m);
                seg.SetMemSegCB->setCurrentIndex(4);
                return rt::mrOk;
            });
            f.MemSegBtn->click();
            EXPECT_EQ(Settings.NumSegs, 16);
            if (!confirm) return rt::mrCancel;
            f.OKbutClick();
            return rt::mrOk;
        });
        // The host is passed as an extra argument so the rebuild request can be counted.
        EXPECT_EQ(RunDefaultSettings(nullptr, background_, &buffStatus_, grid_, cameras_, host.Host()), confirm);
        EXPECT_EQ(host.builds, confirm ? 1 : 0);
    }
}

// Custom in Default Settings opens the custom trigger dialog on the default buffer count and rate;
// Cancel puts the list back on TMode.
TEST_F(Prefs, CustomTriggerFromDefaultSettings) {
    // The slider opens at BufferCount - 1 - TOFF = 1000 - 1 - 100 = 899. Setting it to 989 gives
    // TOFF = 1000 - 1 - 989 = 10, and the list moves to index 3.
    Settings.BufferCount = 1000;
    Settings.DFPS = 1000;
    Settings.TOFF = 100;
    Settings.TMode = 1;
    ASSERT_TRUE(Run([this](TPrefsForm& f) {
        EXPECT_EQ(f.TRiggerCombo->itemText(1), "Centre (50%)");
        env_.ui().ExpectModal([](QDialog& d) {
            auto& t = dynamic_cast<TCustTrigForm&>(d);
            EXPECT_EQ(t.TrigTB->value(), 899);
            EXPECT_EQ(t.REF->text(), "100");
            t.TrigTB->setValue(989);
            return rt::mrOk;
        });
        f.CustTrigBtn->click();
        EXPECT_EQ(f.TRiggerCombo->currentIndex(), 3);
        EXPECT_EQ(Settings.TOFF, 10);
        // A cancelled custom trigger returns the list to TMode's index 1 but keeps the TOFF set
        // earlier.
        env_.ui().ExpectModal([](QDialog&) { return rt::mrCancel; });
        f.CustTrigBtnClick();
        EXPECT_EQ(f.TRiggerCombo->currentIndex(), 1);
        EXPECT_EQ(Settings.TOFF, 10);
        f.OKbutClick();
        return rt::mrOk;
    }));
    EXPECT_EQ(Settings.TMode, 1);
}

} // namespace
