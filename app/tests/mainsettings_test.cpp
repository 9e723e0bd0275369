// The main window's record settings and area of interest on a simulated machine in virtual time.
#include "CustShutter.h"
#include "Custom.h"
#include "ImageView.h"
#include "InputGrid.h"
#include "MainForm.h"
#include "RadioGroup.h"
#include "FrameGrabThread.h"
#include "fgrabwrapper.h"
#include "mainwin_fixture.h"
#include "RecordSettingsMath.h"

#include "hardware/kavik_head.h"

#include <QAction>
#include <QCoreApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

using namespace shelltest;

namespace {

// The prompt the window is expected to show before it discards an unsaved recording. Tests pass it
// to env_.ui().Expect with an answer, and the same text is expected both for a frame rate change
// and for resetting the area.
const char* const kQuestion =
    "The memory Segment has recorded data present which has not been downloaded or saved, "
    "changing the frame rate will delete this recording, Do you wish to continue?";

// Adds helpers to the window fixture. They look up the form's widgets by object name, reach the
// first connected camera and the simulated head, and drive the lists the way an operator does.
// They read the head afterwards to check what the window actually programmed.
class RecordSettingsWindow : public MainWin {
protected:
    // Looks up a child of the form by type and object name. A missing widget records a non-fatal
    // failure that names it and returns nullptr, so the test goes on to its next statement.
    template <class W>
    W* Find(const char* name) {
        W* w = form_->findChild<W*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QComboBox* Combo(const char* name) { return Find<QComboBox>(name); }
    QAction* Item(const char* name) { return Find<QAction>(name); }
    // Is valid only after Start, which asserts that the first table entry exists and is connected.
    TKavikII& Cam() { return *probe_->CameraTable[0]; }
    // Is head 0 of the simulated machine: the hardware side of the settings the window sends.
    hardware::KavikHead& Head() { return *pc_.Machine().Head(0); }
    struct Window {
        int left, top, width, height;
    };
    Window HeadWindow() {
        Window w{};
        // Window fills its out-parameters in the order left, top, width, height.
        Head().Window(w.left, w.top, w.width, w.height);
        return w;
    }
    // Chooses an item of a list as the operator does.
    void Choose(const char* list, const QString& text) {
        QComboBox* c = Combo(list);
        const int i = c->findText(text);
        ASSERT_GE(i, 0) << text.toStdString();
        c->setCurrentIndex(i);
    }
    void ChooseRate(int rate) {
        Choose("FrameRateCombo", QString::number(rate));
        // Both helpers call the same handler and pass the list that changed as its argument.
        form_->FrameRateComboChange(Combo("FrameRateCombo"));
    }
    void ChooseShutter(const QString& text) {
        Choose("ShutterCombo", text);
        form_->FrameRateComboChange(Combo("ShutterCombo"));
    }
    // Mean of the camera's last still (all channels).
    double Brightness() {
        // Holds the canvas lock for the whole sum, so the bitmap cannot change part-way through.
        std::lock_guard lock(Cam().Bitmap.CanvasLock);
        const QImage& im = Cam().Bitmap.Image;
        double sum = 0;
        for (int y = 0; y < im.height(); ++y) {
            const uchar* p = im.constScanLine(y);
            // Counts width * 3 bytes per scan line: the packed 3-byte pixels, leaving out any
            // padding at the end of the row.
            for (int i = 0; i < im.width() * 3; ++i)
                sum += p[i];
        }
        return sum / (double(im.width()) * im.height() * 3);
    }
    QString Text(const char* label) { return Find<QLabel>(label)->text(); }
    // Mean of one channel (0 red, 1 green, 2 blue) of the main image's picture.
    double Mean(int channel) {
        // Reads the picture the image view shows, not the camera's bitmap used by Brightness.
        // Live-view checks therefore see what the operator sees.
        const QImage& im = probe_->Image1->Picture();
        double sum = 0;
        for (int y = 0; y < im.height(); ++y) {
            const uchar* p = im.constScanLine(y);
            for (int x = 0; x < im.width(); ++x)
                sum += p[x * 3 + channel];
        }
        return sum / (double(im.width()) * im.height());
    }
    // Lets the live thread draw a few more pictures.
    void LetLiveRun() {
        ASSERT_NE(probe_->GrabThread, nullptr);
        TFrameGrabThread* t = probe_->GrabThread;
        // Waits for four passes beyond the count taken now. Pictures checked afterwards are then
        // drawn after the change the test just made. If PumpUntil gives up, the assertion fails.
        const int passes = t->Passes();
        ASSERT_TRUE(PumpUntil([&] { return t->Passes() >= passes + 4; }));
    }
    // With KAVIK_TEST_SHOTS=<folder>, a picture of the window for a person to look at.
    void Shot(const char* name) {
        const char* dir = std::getenv("KAVIK_TEST_SHOTS");
        // With the variable unset or empty no picture is taken, so no test depends on shots.
        if (!dir || !*dir) return;
        // The window must be shown and its pending events processed before grab, or the captured
        // picture may be unpainted.
        form_->show();
        QCoreApplication::processEvents();
        form_->grab().save(QString("%1/%2.png").arg(dir, name));
    }
    // The window loads the settings when it opens: changed defaults must be stored first.
    void Start() {
        // Settings a test sets before Start, such as DFPS, DSHUT or the default area, reach the
        // window only through this save.
        SaveSettings();
        StartWithOneCamera();
        ASSERT_TRUE(probe_->CameraTable[0] && Cam().Connected);
    }
};

TEST_F(RecordSettingsWindow, RateChangeReachesTheHeadAndEveryDisplay) {
    Start();
    // Taken at the fixture's default of 500 frames/s, so it can be compared with the count at
    // 2000.
    const int totalAt500 = Cam().TotalBuffers;
    ChooseRate(2000);
    EXPECT_EQ(Cam().FrameRate, 2000);
    EXPECT_EQ(Cam().Shutter, 2000);
    EXPECT_EQ(Combo("ShutterCombo")->currentText(), "1/2000");
    // 500 us frame period: 497 us exposure and the 3 us the head needs between frames.
    EXPECT_EQ(Head().Timer1(), 497u);
    EXPECT_EQ(Head().Timer2(), 3u);
    const Window w = HeadWindow();
    EXPECT_EQ(w.width, 1280);
    EXPECT_EQ(w.height, 256);
    // The 256 rows are centred on row 512. 512 - 128 = 384 puts the top of the window half its
    // height above the centre.
    EXPECT_EQ(w.top, 512 - 128);
    EXPECT_EQ(probe_->ImSize->text(), "1280 x 256");
    EXPECT_EQ(probe_->Image1->Picture().height(), 256);
    // A quarter of the rows per frame leaves room for about four times the buffers. The check asks
    // only for more than three times, leaving slack.
    EXPECT_GT(Cam().TotalBuffers, totalAt500 * 3);
    EXPECT_EQ(Find<QLineEdit>("RecTimeEdit")->text().toStdString(),
              RecordTimeText(Cam().BufferCount, 2000));
    QComboBox* presets = Combo("preCB");
    // At 2000 frames/s only two presets fit, the smallest being 320 x 240.
    ASSERT_EQ(presets->count(), 2);
    EXPECT_EQ(presets->itemText(0), "320 x 240");
    EXPECT_EQ(Combo("FrameRateCombo")->currentText(), "2000");
    EXPECT_EQ(Grid().Text(0, TInputGrid::ColStatus), "Ready");
}

TEST_F(RecordSettingsWindow, ShutterRuleAndCustomShutter) {
    Settings.DFPS = 1000;
    Start();
    // 1/500 is longer than the 1/1000 frame period, so the shutter is held to one frame period.
    ChooseShutter("1/500");
    EXPECT_EQ(Cam().Shutter, 1000);
    EXPECT_EQ(Combo("ShutterCombo")->currentText(), "1/1000");
    ChooseShutter("1/20000");
    EXPECT_EQ(Cam().Shutter, 20000);
    // 1/20000 s gives an exposure of 1000000 / 20000 = 50 us.
    EXPECT_EQ(Head().Timer1(), 50u);
    // A rate change always resets the shutter to one frame period.
    ChooseRate(1000);
    EXPECT_EQ(Cam().Shutter, 1000);

    // The custom shutter dialog opens with the current exposure in microseconds. 250 us is stored
    // as Shutter 1000000 / 250 = 4000, and the list gets a "Custom 250us" entry.
    env_.ui().ExpectModal([](QDialog& d) {
        auto& dlg = dynamic_cast<TCShutter&>(d);
        EXPECT_EQ(dlg.NewShutter->text(), "1000");
        dlg.NewShutter->setText("250");
        dlg.BitBtn1Click();
        return rt::mrOk;
    });
    form_->CustShutButClick();
    EXPECT_EQ(Cam().Shutter, 4000);
    EXPECT_EQ(Combo("ShutterCombo")->currentText(), "Custom 250us");
    EXPECT_EQ(Head().Timer1(), 250u);

    // Cancelling drops the custom exposure. Entry 20 goes back to plain "Custom", and the shutter
    // returns to one frame period at the current rate.
    env_.ui().ExpectModal([](QDialog&) { return rt::mrCancel; });
    form_->CustShutButClick();
    EXPECT_EQ(Combo("ShutterCombo")->itemText(20), "Custom");
    EXPECT_EQ(Combo("ShutterCombo")->currentText(), "1/1000");
    EXPECT_EQ(Cam().Shutter, 1000);

    // 20000 us at 60 frames/s is 1/50: longer than the frame, so 1/60; sVGA is then locked.
    ChooseRate(60);
    QToolButton* vga = Find<QToolButton>("VGASpeed");
    // Right after the rate change the shutter is 1/60, a full frame period, and the VGA speed
    // button is disabled. It stays so until a shorter shutter such as 1/125 is chosen.
    EXPECT_FALSE(vga->isEnabled());
    env_.ui().ExpectModal([](QDialog& d) {
        dynamic_cast<TCShutter&>(d).NewShutter->setText("20000");
        return rt::mrOk;
    });
    form_->CustShutButClick();
    EXPECT_EQ(Cam().Shutter, 60);
    EXPECT_EQ(Combo("ShutterCombo")->currentText(), "1/60");
    EXPECT_FALSE(vga->isEnabled());
    ChooseShutter("1/125");
    EXPECT_TRUE(vga->isEnabled());
}

TEST_F(RecordSettingsWindow, NoToTheRecordedDataQuestionLeavesEverythingAsItWas) {
    Start();
    // A segment marked as analysed counts as recorded data, so the rate change must ask the
    // question first.
    Cam().Segments[0].Analysed = 1;
    const uint32_t t1 = Head().Timer1();
    const Window before = HeadWindow();
    const int buffers = Cam().BufferCount;
    env_.ui().Expect(kQuestion, rt::mrNo);
    ChooseRate(3000);
    // After the No answer the last message shown is of the Information type.
    EXPECT_EQ(env_.ui().Messages().back().type, rt::MsgType::Information);
    // Every setting is checked against its value before the question: the lists, the camera, the
    // head's timer and window, the buffer count and the recording itself.
    EXPECT_EQ(Combo("FrameRateCombo")->currentText(), "500");
    EXPECT_EQ(Combo("ShutterCombo")->currentText(), "1/1000");
    EXPECT_EQ(Cam().FrameRate, 500);
    EXPECT_EQ(Head().Timer1(), t1);
    EXPECT_EQ(HeadWindow().height, before.height);
    EXPECT_EQ(Cam().BufferCount, buffers);
    EXPECT_EQ(Cam().Segments[0].Analysed, 1);

    // Resetting the area asks the same question, and No keeps the recording too.
    env_.ui().Expect(kQuestion, rt::mrNo);
    form_->ResetAOIButClick();
    EXPECT_EQ(Cam().Segments[0].Analysed, 1);
}

TEST_F(RecordSettingsWindow, ShutterAndGainChangeThePictureBrightness) {
    Settings.DFPS = 500;
    Settings.DSHUT = 1000;
    Start();
    const double base = Brightness();
    ChooseShutter("1/4000");
    const double shortExposure = Brightness();
    // Going from 1/1000 to 1/4000 quarters the exposure. The check only asks for a drop below 60 %
    // of the base.
    EXPECT_LT(shortExposure, base * 0.6);
    // The menu item and the gain list stay in step: triggering the item moves the list to index 2
    // and checks only that item.
    Item("N12db1")->trigger();
    EXPECT_EQ(Combo("GainCombo")->currentIndex(), 2);
    EXPECT_TRUE(Item("N12db1")->isChecked());
    EXPECT_FALSE(Item("N0db1")->isChecked());
    EXPECT_EQ(Cam().GainIndex, 2);
    // The test asks only for 2.5 times the short-exposure brightness after the 12 dB gain.
    EXPECT_GT(Brightness(), shortExposure * 2.5);
}

TEST_F(RecordSettingsWindow, WhiteBalanceMenuMirrorsTheList) {
    Start();
    Item("UserDefined1")->trigger();
    // Choosing from the menu moves the list, and choosing from the list unchecks the other menu
    // items. Index 4 is User Defined and index 3 is Fluorescent.
    EXPECT_EQ(Combo("WBCombo")->currentText(), "User Defined");
    EXPECT_EQ(Cam().WBMode, 4);
    EXPECT_TRUE(Item("UserDefined1")->isChecked());
    Choose("WBCombo", "Fluorescent");
    form_->WBComboChange();
    EXPECT_EQ(Cam().WBMode, 3);
    for (const char* item : {"Off1", "Tungsten1", "Daylight1", "UserDefined1"})
        EXPECT_FALSE(Item(item)->isChecked()) << item;
    Item("N221")->trigger();
    EXPECT_EQ(Combo("PreGammaCombo")->currentText(), "2.2");
    EXPECT_DOUBLE_EQ(Cam().Gamma, 2.2);
}

TEST_F(RecordSettingsWindow, WhiteReferencePickedFromThePicture) {
    Start();
    QToolButton* pick = Find<QToolButton>("WBSpeed1");
    // Checking the pick button and running its click handler puts the camera in white balance mode
    // 0 while it waits for a click on the picture.
    pick->setChecked(true);
    form_->WBSpeed1Click();
    EXPECT_EQ(Cam().WBMode, 0);
    QColor at;
    {
        std::lock_guard lock(Cam().Bitmap.CanvasLock);
        // The reference colour is read under the canvas lock, at image coordinates 600,300.
        at = Cam().Bitmap.Image.pixelColor(600, 300);
    }
    // The mouse position is in view coordinates, so the image point is scaled by the view's zoom.
    form_->Image1MouseDown(int(600 * probe_->Image1->Zoom()), int(300 * probe_->Image1->Zoom()));
    EXPECT_EQ(Cam().UserR, at.red());
    EXPECT_EQ(Cam().UserG, at.green());
    EXPECT_EQ(Cam().UserB, at.blue());
    // After the pick, the picked colour becomes the User Defined balance (mode and list index 4),
    // and the pick button is released.
    EXPECT_EQ(Cam().WBMode, 4);
    EXPECT_EQ(Combo("WBCombo")->currentIndex(), 4);
    EXPECT_FALSE(pick->isChecked());
}

TEST_F(RecordSettingsWindow, PresetsSetACentredAreaAndCutWidths) {
    Settings.DFPS = 1000;
    Start();
    Choose("preCB", "512 x 384");
    form_->preCBChange();
    Window w = HeadWindow();
    EXPECT_EQ(w.width, 512);
    EXPECT_EQ(w.height, 384);
    // The 512 x 384 window is centred on the sensor. left = 640 - 512/2 = 384 and top = 512 -
    // 384/2 = 320.
    EXPECT_EQ(w.left, 640 - 256);
    EXPECT_EQ(w.top, 512 - 192);
    EXPECT_EQ(probe_->ImSize->text(), "512 x 384");
    // These labels show row then column, without the "TL : " prefix used after a drag. 320 + 384 =
    // 704 and 384 + 512 = 896 give the bottom-right label.
    EXPECT_EQ(Text("TLLAb"), "320,384");
    EXPECT_EQ(Text("BRLAb"), "704,896");
    EXPECT_FALSE(CropRender);

    Choose("preCB", "768 x 512");
    form_->preCBChange();
    // For 768 columns the head reads 770. The camera image stays 768 wide and CropRender is set,
    // so the rendered picture is cut to 768.
    EXPECT_EQ(HeadWindow().width, 770);
    EXPECT_EQ(Cam().ImageWidth, 768);
    EXPECT_EQ(probe_->ImSize->text(), "768 x 512");
    EXPECT_TRUE(CropRender);
    EXPECT_EQ(Cam().Bitmap.Width(), 768);

    // Custom 1024: the head reads 1040 columns.
    env_.ui().ExpectModal([](QDialog& d) {
        auto& dlg = dynamic_cast<TCustomRes&>(d);
        dlg.WidthEB->setText("1024");
        dlg.HeightEB->setText("400");
        return rt::mrOk;
    });
    Choose("preCB", "Custom");
    form_->preCBChange();
    EXPECT_EQ(HeadWindow().width, 1040);
    EXPECT_EQ(probe_->ImSize->text(), "1024 x 400");

    // The list still shows Custom, so calling the handler again reopens the dialog. 600 rows is
    // above what 1000 frames/s allows, so a warning is expected and the window falls back to 512
    // rows.
    env_.ui().ExpectModal([](QDialog& d) {
        auto& dlg = dynamic_cast<TCustomRes&>(d);
        dlg.HeightEB->setText("600");
        return rt::mrOk;
    });
    env_.ui().Expect("The Width or Height you've enetered is above the maximum allowed for the "
                     "selected Frame Rate");
    form_->preCBChange();
    EXPECT_EQ(HeadWindow().height, 512); // camera 1 is at its largest area

    Choose("preCB", "1020 x 512");
    form_->preCBChange();
    EXPECT_EQ(HeadWindow().width, 1020);
    // 1020 columns are read as they are, so no crop is needed.
    EXPECT_FALSE(CropRender);
}

TEST_F(RecordSettingsWindow, DraggedRectangleBecomesTheArea) {
    Start();
    // At zoom 1 with zero offsets, view coordinates equal image coordinates.
    probe_->Image1->SetZoom(1.0);
    probe_->Image1->SetOffsets(0, 0);
    Find<QToolButton>("SelectAOISpeed")->setChecked(true);
    form_->SelectAOISpeedClick();
    form_->Image1MouseDown(300, 200);
    form_->Image1MouseMove(200, 100);
    // The drag runs from 300,200 up and left to 100,50. The area still becomes x 100..300 and y
    // 50..200, shown row first as 50,100 and 200,300.
    form_->Image1MouseUp(100, 50);
    EXPECT_EQ(Text("TLLAb"), "TL : 50,100");
    EXPECT_EQ(Text("BRLAb"), "BR : 200,300");
    // The preview keeps only red outside the rectangle.
    const QImage& shown = probe_->Image1->Picture();
    EXPECT_EQ(shown.pixelColor(10, 10).green(), 0);
    EXPECT_EQ(shown.pixelColor(10, 10).blue(), 0);

    form_->SetAOIButtonClick();
    const Window w = HeadWindow();
    EXPECT_EQ(w.width, 200);
    EXPECT_EQ(w.height, 150);
    // Width 300 - 100 = 200 and height 200 - 50 = 150. The head's left is 101, one more than the
    // smallest x.
    EXPECT_EQ(w.left, 101);
    EXPECT_EQ(probe_->ImSize->text(), "200 x 150");
    // While an area is set, drag selection is disabled. Reset restores the full 1280 x 1024 and
    // enables selection again.
    EXPECT_FALSE(Find<QToolButton>("SelectAOISpeed")->isEnabled());

    form_->ResetAOIButClick();
    EXPECT_EQ(HeadWindow().width, 1280);
    EXPECT_EQ(HeadWindow().height, 1024);
    EXPECT_TRUE(Find<QToolButton>("SelectAOISpeed")->isEnabled());
    EXPECT_EQ(probe_->ImSize->text(), "1280 x 1024");
}

TEST_F(RecordSettingsWindow, DefaultAreaAndSizeModes) {
    Settings.DFPS = 2000;
    Settings.DSHUT = 2000;
    Settings.DefTop = 0;
    Settings.DefBottom = 512;
    Settings.DefLeft = 0;
    Settings.DefRight = 640;
    Start();
    // The default area asks for 512 rows, but 2000 frames/s allows 256. The warning is shown and
    // the height is held at 256.
    env_.ui().Expect("The Default AOI is out of range for the current frame rate");
    form_->SetDefAOIClick();
    EXPECT_EQ(HeadWindow().height, 256);

    // Changed after Start without saving, this value is still used by the next click.
    Settings.DefBottom = 200;
    form_->SetDefAOIClick();
    EXPECT_EQ(HeadWindow().height, 200);
    EXPECT_EQ(HeadWindow().width, 640);

    auto* modes = Find<TRadioGroup>("sizeradio");
    QGroupBox* aoi = Find<QGroupBox>("AOIGroup");
    // Size mode 1 disables the area group and gives a 640-column window centred at left (1280 -
    // 640) / 2 = 320. Mode 0 returns to the full 1280 columns.
    modes->SetItemIndex(1);
    form_->sizeradioClick();
    EXPECT_FALSE(aoi->isEnabled());
    EXPECT_EQ(HeadWindow().width, 640);
    EXPECT_EQ(HeadWindow().left, 320);
    modes->SetItemIndex(0);
    form_->sizeradioClick();
    EXPECT_TRUE(aoi->isEnabled());
    EXPECT_EQ(HeadWindow().width, 1280);
}

TEST_F(RecordSettingsWindow, LiveCameraFollowsEveryChange) {
    Start();
    Grid().Select(0);
    form_->VAButClick();
    LetLiveRun();
    Shot("1-live-500fps");

    // Rate: View ends, the head and every display follow, View comes back.
    ChooseRate(2000);
    // A rate change stops the live thread while the row's status stays "VIEW". Calling DelayTimer
    // starts View again with the new settings.
    EXPECT_EQ(probe_->GrabThread, nullptr);
    EXPECT_EQ(Grid().Text(0, TInputGrid::ColStatus), "VIEW");
    form_->DelayTimer();
    LetLiveRun();
    EXPECT_EQ(probe_->Image1->Picture().size(), QSize(1280, 256));
    EXPECT_EQ(probe_->ImSize->text(), "1280 x 256");
    EXPECT_EQ(Find<QLineEdit>("RecTimeEdit")->text().toStdString(),
              RecordTimeText(Cam().BufferCount, 2000));
    Shot("2-live-2000fps");

    // Shutter: a shorter exposure darkens the live picture.
    const double before = Mean(1);
    // A shutter change also needs DelayTimer before live pictures resume.
    ChooseShutter("1/10000");
    form_->DelayTimer();
    LetLiveRun();
    const double dark = Mean(1);
    EXPECT_LT(dark, before * 0.6);
    Shot("3-live-shutter-10000");

    // Gain: acts on the running picture.
    Choose("GainCombo", "18 dB");
    form_->GainComboChange();
    // A gain change leaves the live thread running. Two waits give the picture time to show the
    // new gain before the check.
    EXPECT_NE(probe_->GrabThread, nullptr);
    LetLiveRun();
    LetLiveRun();
    EXPECT_GT(Mean(1), dark * 4);
    Shot("4-live-gain-18dB");

    // White balance: Tungsten pulls blue up against red on the running picture.
    const double redOverBlue = Mean(0) / Mean(2);
    Choose("WBCombo", "Tungsten");
    form_->WBComboChange();
    LetLiveRun();
    // The red-to-blue ratio must fall by more than 10 %.
    EXPECT_LT(Mean(0) / Mean(2), redOverBlue * 0.9);
    Shot("5-live-tungsten");

    // Area: the head reads 320 x 240, and the live picture, size, record time and segments follow.
    const int buffers = Cam().BufferCount;
    Choose("preCB", "320 x 240");
    form_->preCBChange();
    form_->DelayTimer();
    LetLiveRun();
    EXPECT_EQ(HeadWindow().width, 320);
    EXPECT_EQ(HeadWindow().height, 240);
    EXPECT_EQ(probe_->Image1->Picture().size(), QSize(320, 240));
    EXPECT_EQ(probe_->ImSize->text(), "320 x 240");
    // The smaller frames give more buffers, and segment 0 is extended to end at the last one.
    EXPECT_GT(Cam().BufferCount, buffers * 3);
    EXPECT_EQ(Cam().Segments[0].EndBuffer, Cam().BufferCount);
    EXPECT_EQ(Find<QLineEdit>("RecTimeEdit")->text().toStdString(),
              RecordTimeText(Cam().BufferCount, 2000));
    Shot("6-live-320x240");
}

} // namespace
