// The measurement tools and pixel charts on the main window, over an eight-frame recording of
// the simulated head: calibration, distance, grid, reticle file, guards, and each chart with its
// exports.
#include "ChartForm.h"
#include "ChartsMath.h"
#include "ImageView.h"
#include "PixelPeak.h"
#include "PlaybackMath.h"
#include "RadioGroup.h"
#include "calibrate.h"
#include "mainwin_fixture.h"

#include <QChart>
#include <QCheckBox>
#include <QColorDialog>
#include <QFileDialog>
#include <QLineSeries>
#include <QMouseEvent>
#include <QProgressBar>
#include <QRadioButton>
#include <QTableView>
#include <QToolButton>
#include <QValueAxis>

#include <cmath>

using namespace shelltest;

namespace {

// Main-window fixture for the tool tests: it sends synthetic mouse events to the main picture and
// answers modal dialogs through the scripted operator. All picture points go through Screen(), so
// a test works in picture pixels whatever the zoom or scroll.
class Tools : public MainWin {
protected:
    template <class T = QWidget>
    T* W(const char* name) {
        // Finds a child of the main form by object name and type. A missing or mistyped widget is
        // recorded with EXPECT, not ASSERT, so the message names the widget and the null pointer
        // still comes back.
        T* w = form_->findChild<T*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // A mouse event on the main picture at a screen point relative to the picture's origin.
    void Mouse(QEvent::Type type, QPoint at, Qt::MouseButtons held = Qt::LeftButton) {
        // Screen() points are relative to the picture's origin inside the viewport, so the origin
        // is added before the event is built. Qt handles the event in viewport coordinates.
        const QPointF p = at + probe_->Image1->Origin();
        // A move carries NoButton as its own button and `held` as the buttons down. The LeftButton
        // default makes a move between press and release read as a drag. Callers pass NoButton on
        // release because nothing is held after it.
        QMouseEvent e(type, p, probe_->Image1->viewport()->mapToGlobal(p),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held,
                      Qt::NoModifier);
        QApplication::sendEvent(probe_->Image1->viewport(), &e);
    }
    void Click(QPoint at) {
        // A press with the left button held, then a release with nothing held, at one point. Tools
        // that act on either the press or the release both see it.
        Mouse(QEvent::MouseButtonPress, at);
        Mouse(QEvent::MouseButtonRelease, at, Qt::NoButton);
    }
    // The screen point of a picture pixel.
    QPoint Screen(int x, int y) { return probe_->Image1->ImageToScreen(QPointF(x, y)); }
    void Radio(const char* group, int item) {
        // Sets the group's stored index and also clicks the matching button, so both the index and
        // the button's click handler see the choice. `item` must be below the group's button
        // count; the list is indexed unchecked.
        auto* g = W<TRadioGroup>(group);
        g->SetItemIndex(item);
        g->findChildren<QRadioButton*>()[item]->click();
    }
    // The chart shown modally: checked by `check`, then closed.
    void ExpectChart(std::function<void(TChartForm&)> check) {
        // `check` is captured by copy because the handler runs later, when the dialog opens. The
        // cast to a reference throws if some other dialog appears, which fails the test instead of
        // checking the wrong window.
        env_.ui().ExpectModal([check](QDialog& d) {
            check(dynamic_cast<TChartForm&>(d));
            return rt::mrOk;
        });
    }
    // Answers the next save dialog with `path`.
    void ExpectSaveAs(const std::filesystem::path& path) {
        // The path is held by value because the dialog opens only after the caller's click. The
        // result mrOk accepts the chosen file.
        env_.ui().ExpectModal([path](QDialog& d) {
            auto& dlg = dynamic_cast<QFileDialog&>(d);
            dlg.selectFile(QString::fromStdString(path.string()));
            return rt::mrOk;
        });
    }
    // The bound eight-frame recording shown at 100 %, so that screen and picture pixels agree.
    std::vector<QImage> Recorded() {
        // At zoom 1 and offset 0, screen and picture pixels are one to one, so later pixel
        // arithmetic holds. The buffers are returned so tests can compare chart values with frame
        // contents.
        std::vector<QImage> buffers = BoundRecording();
        probe_->Image1->SetZoom(1);
        probe_->Image1->SetOffsets(0, 0);
        return buffers;
    }
    QString Text(const char* label) { return W<QLabel>(label)->text(); }
    static std::string Read(const std::filesystem::path& p) {
        // Read in binary so the "\r\n" line ends compared by the reticle and CSV checks arrive
        // unchanged.
        std::ifstream f(p, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
};

TEST_F(Tools, CalibrateThenMeasureInCalibratedUnits) {
    Recorded();
    // Starting calibration also checks the companion button CalibrateSpeed2. The status label then
    // prompts for the first point.
    W<QToolButton>("CalibrateSpeed")->click();
    EXPECT_TRUE(W<QToolButton>("CalibrateSpeed2")->isChecked());
    EXPECT_EQ(Text("CalStatus"), "Click the First Calibration point");
    // While the dialog is up, both points carry their crosses on the view.
    TImageView& view = *probe_->Image1;
    // The view's painted pixel, not the frame's: the viewport is grabbed and sampled at the
    // picture origin plus the screen point. Crosses drawn only on the view show up here.
    auto viewAt = [&](int x, int y) {
        return view.viewport()->grab().toImage().pixelColor(view.Origin() + Screen(x, y));
    };
    // This handler runs during the second click. Both crosses must be up then: (35,20) and (40,25)
    // lie 5 pixels from the first point (40,20), and (235,20) and (240,15) lie 5 pixels from the
    // second (240,20). The points are 200 pixels apart, so typing 50 mm gives 50 / 200 = 0.25 mm a
    // pixel.
    env_.ui().ExpectModal([&](QDialog& d) {
        for (auto [x, y] : {std::pair{35, 20}, {40, 25}, {235, 20}, {240, 15}})
            EXPECT_EQ(viewAt(x, y), QColor(Qt::yellow)) << x << "," << y;
        auto& cal = dynamic_cast<TCalform&>(d);
        EXPECT_EQ(cal.windowTitle(), "Calibration");
        EXPECT_EQ(cal.caldisUcombo->currentText(), "mm");
        cal.CaldistEdit->setText("50");
        EXPECT_EQ(cal.calST->text(), "1 pixel = 0.25000000 mm");
        cal.BitBtn1Click();
        return rt::mrOk;
    });
    Click(Screen(40, 20));
    EXPECT_EQ(Text("CalStatus"), "Click the Second Calibration point");
    Click(Screen(240, 20)); // 200 pixels from the first
    EXPECT_EQ(Text("CalStatic"), "1 pixel = 0.25000000 mm");
    EXPECT_EQ(Text("frequnitlab"), "mm");
    EXPECT_FALSE(W<QToolButton>("CalibrateSpeed")->isChecked());
    EXPECT_TRUE(W<QLabel>("CalStatus")->isHidden());
    // Once the dialog closes, the crosses are gone from the view.
    EXPECT_NE(viewAt(235, 20), QColor(Qt::yellow));

    // An 80-pixel drag, also at zoom 2: the distance is in picture pixels.
    for (double zoom : {1.0, 2.0}) {
        probe_->Image1->SetZoom(zoom);
        probe_->Image1->SetOffsets(0, 0);
        // Clicking MeasuringSpeed2 checks MeasuringSpeed, and the later click on MeasuringSpeed
        // unchecks MeasuringSpeed2. The two buttons are kept in step both ways.
        W<QToolButton>("MeasuringSpeed2")->click();
        EXPECT_TRUE(W<QToolButton>("MeasuringSpeed")->isChecked());
        Mouse(QEvent::MouseButtonPress, Screen(20, 10));
        Mouse(QEvent::MouseMove, Screen(100, 10));
        Mouse(QEvent::MouseButtonRelease, Screen(100, 10), Qt::NoButton);
        EXPECT_EQ(Text("Measurestatic"), "20.0000 mm") << zoom;
        W<QToolButton>("MeasuringSpeed")->click();
        EXPECT_FALSE(W<QToolButton>("MeasuringSpeed2")->isChecked());
    }
}

TEST_F(Tools, CalibrationDialogMessagesAndReset) {
    App();
    // The "50 → 0.25" results below fit 200 as the pixel span the factor divides by: 50 / 200 =
    // 0.25.
    TCalform cal(1.0, "Pixels", 200);
    EXPECT_EQ(cal.calST->text(), "1 pixel = 1.00000000 Pixels");
    cal.CaldistEdit->setText("50");
    cal.caldisUcombo->setCurrentIndex(2);
    cal.caldisUcomboChange();
    EXPECT_EQ(cal.calST->text(), "1 pixel = 0.25000000 cm");
    // The message is queued before the edit because typing "5x" raises it at once. The shown
    // factor keeps its last valid value.
    env_.ui().Expect("Invalid Value for Calibration Distance : Must be a number");
    cal.CaldistEdit->setText("5x");
    EXPECT_EQ(cal.calST->text(), "1 pixel = 0.25000000 cm"); // unchanged
    // BitBtn3Click restores the factor and unit the dialog was built with.
    cal.BitBtn3Click();
    EXPECT_EQ(cal.calST->text(), "1 pixel = 1.00000000 Pixels");

    // One refused entry per row: typed text, expected message, its kind, and the edit's text
    // afterwards. Both entries clear the edit.
    struct Case {
        const char* text;
        const char* message;
        rt::MsgType type;
        const char* after;
    } refused[] = {
        {"", "Please enter the calibration distance.", rt::MsgType::Information, ""},
        {"5e1", "Please enter a number only.", rt::MsgType::Error, ""},
    };
    for (const Case& c : refused) {
        cal.CaldistEdit->setText(c.text);
        env_.ui().Expect(c.message);
        cal.BitBtn1Click();
        EXPECT_EQ(env_.ui().Messages().back().type, c.type);
        EXPECT_EQ(cal.CaldistEdit->text(), c.after);
        // A result of 0 means the dialog was neither accepted nor rejected, so a refused entry
        // keeps it open.
        EXPECT_EQ(cal.result(), 0) << c.text; // still open
    }
    // Two clicks on one pixel give no scale: the factor stays as it was.
    TCalform same(0.5, "mm", 0);
    same.CaldistEdit->setText("10");
    EXPECT_EQ(same.calST->text(), "1 pixel = 0.50000000 mm");
}

TEST_F(Tools, GuardsKeepToolsOff) {
    StartWithOneCamera();
    // In file-input mode each picture tool refuses, with the message spelled exactly as the
    // program shows it. The button must not stay checked.
    probe_->FileInputMode = true;
    for (const char* name : {"SpeedButton1", "MeasuringSpeed", "CalibrateSpeed", "GridOnSpeed",
                             "ReticleSpeed"}) {
        // One expectation per click, because each refusal raises its own message.
        env_.ui().Expect("Option not avaiable with AVI review.");
        W<QToolButton>(name)->click();
        EXPECT_FALSE(W<QToolButton>(name)->isChecked()) << name;
    }
    env_.ui().Expect("Option not avaiable with AVI review.");
    W<QPushButton>("PixelOTBut")->click();
    probe_->FileInputMode = false;
    probe_->CurrentCamera = 2; // a slot without a camera
    env_.ui().Expect("Selected camera is not connected.");
    W<QToolButton>("MeasuringSpeed2")->click();
    EXPECT_FALSE(W<QToolButton>("MeasuringSpeed")->isChecked());
    env_.ui().Expect("Selected camera is not connected.");
    W<QPushButton>("PixelPeakbtn")->click();
    probe_->CurrentCamera = 1;
    // No recording yet: the time tools refuse and stay idle.
    for (const char* name : {"PixelOTBut", "PixelAOTBut"}) {
        // The doubled apostrophe is part of the exact text the program shows.
        env_.ui().Expect("There is no data in the selected camera''s buffers, please record first.");
        W<QPushButton>(name)->click();
        // The caption stays "Pick Pixel", so no picking run started.
        EXPECT_EQ(W<QPushButton>(name)->text(), "Pick Pixel");
    }
    EXPECT_FALSE(W<QPushButton>("PixelOTCancelBut")->isEnabled());
}

TEST_F(Tools, GridFollowsSpacingRotationCentreAndZoom) {
    Recorded();
    auto* spacing = W<QLineEdit>("FreqSpin");
    // Zero, non-numbers and negatives are each replaced by 10 when Return is pressed.
    for (const char* bad : {"0", "abc", "-3"}) {
        spacing->setText(bad);
        EXPECT_TRUE(Key(spacing, Qt::Key_Return, Qt::NoModifier));
        EXPECT_EQ(spacing->text(), "10") << bad;
    }
    auto* rotation = W<QSpinBox>("rotategridspin");
    // Rotation wraps modulo 90: -1 becomes 89, 90 becomes 0, and 30 stays.
    const std::pair<int, int> wraps[] = {{-1, 89}, {90, 0}, {30, 30}};
    for (auto [in, shown] : wraps) {
        rotation->setValue(in);
        EXPECT_EQ(rotation->value(), shown) << in;
    }
    rotation->setValue(0);

    // Yellow lines every 10 pixels through the picture centre (160, 32).
    W<QToolButton>("GridOnSpeed")->click();
    // Held by reference, so each later check reads the picture as the view holds it after the
    // latest change.
    const QImage& shown = probe_->Image1->Picture();
    auto yellow = [&](int x, int y) { return shown.pixelColor(x, y) == QColor(Qt::yellow); };
    // The centre row is 32 and the spacing 10, so lines fall at 2, 12, … 62. Row 27 lies between
    // two of them.
    for (int y : {2, 12, 22, 32, 42, 52, 62}) EXPECT_TRUE(yellow(5, y)) << y;
    EXPECT_FALSE(yellow(5, 27));
    // Spacing 20 and zoom 2: 20 picture pixels, 40 screen pixels apart.
    spacing->setText("20");
    Key(spacing, Qt::Key_Return, Qt::NoModifier);
    probe_->Image1->SetZoom(2);
    probe_->Image1->SetOffsets(0, 0);
    // With spacing 20 from centre 32 the lines fall at 12, 32 and 52, so 22 is clear. At zoom 2,
    // rows 12 and 32 sit 40 screen pixels apart.
    EXPECT_TRUE(yellow(5, 12));
    EXPECT_FALSE(yellow(5, 22));
    EXPECT_EQ(Screen(5, 32).y() - Screen(5, 12).y(), 40);
    probe_->Image1->SetZoom(1);

    // "Set Start Point for Grid": the next press is the centre.
    W<QToolButton>("SetPolarCentreSpeed")->click();
    // The press at (100,15) becomes the new centre and ends the mode. Lines move to 15, 35, …, so
    // the old row 32 is empty.
    Click(Screen(100, 15));
    EXPECT_FALSE(W<QToolButton>("SetPolarCentreSpeed")->isChecked());
    EXPECT_TRUE(yellow(5, 15));
    EXPECT_TRUE(yellow(5, 35));
    EXPECT_FALSE(yellow(5, 32));

    // Polar circles about the centre in a chosen colour; off leaves the frame clean.
    env_.ui().ExpectModal([](QDialog& d) {
        dynamic_cast<QColorDialog&>(d).setCurrentColor(Qt::cyan);
        return rt::mrOk;
    });
    W<QPushButton>("GRColour")->click();
    Radio("GridTypeRadio", GridPolar);
    // Both points are 20 pixels from the centre (100,15), one to the right and one below. That is
    // spacing 20, the value still in force.
    EXPECT_EQ(shown.pixelColor(120, 15), QColor(Qt::cyan));
    EXPECT_EQ(shown.pixelColor(100, 35), QColor(Qt::cyan));
    // 12.5 pixels apart: the grid's circles every 12, the camera's red ones at 25 and 38.
    spacing->setText("12.5");
    Key(spacing, Qt::Key_Return, Qt::NoModifier);
    // The cyan radii 12, 24 and 36 are whole multiples of 12. The red radii are 2 × 12.5 = 25 and
    // 3 × 12.5 = 37.5 → 38, checked on both sides of the centre.
    for (int r : {12, 24, 36}) EXPECT_EQ(shown.pixelColor(100 + r, 15), QColor(Qt::cyan)) << r;
    for (int r : {25, 38}) {
        EXPECT_EQ(shown.pixelColor(100 + r, 15), QColor(Qt::red)) << r;
        EXPECT_EQ(shown.pixelColor(100 - r, 15), QColor(Qt::red)) << r;
    }
    // Turning the grid off clears both the cyan and the red circles from the frame.
    W<QToolButton>("GridOnSpeed")->click();
    EXPECT_NE(shown.pixelColor(120, 15), QColor(Qt::cyan));
    EXPECT_NE(shown.pixelColor(125, 15), QColor(Qt::red));
}

TEST_F(Tools, ColourPanelsSetTheirOwnColour) {
    Recorded();
    // Member pointers let one loop read each panel's colour from the tools state. Every colour
    // starts yellow.
    const std::pair<const char*, QColor TToolsState::*> panels[] = {
        {"CRColour", &TToolsState::CRColour},
        {"GRColour", &TToolsState::GRColour},
        {"RColour", &TToolsState::RColour},
        {"MTcrossColour", &TToolsState::MTcrossColour},
    };
    for (std::size_t i = 0; i < std::size(panels); ++i) {
        const auto [name, colour] = panels[i];
        // Cancelled first: the colour stays yellow even though the dialog's current colour was
        // changed.
        env_.ui().ExpectModal([](QDialog& d) {
            dynamic_cast<QColorDialog&>(d).setCurrentColor(QColor(10, 200, 30));
            return rt::mrCancel;
        });
        W<QPushButton>(name)->click();
        EXPECT_EQ(probe_->Tools.*colour, QColor(Qt::yellow)) << name;
        env_.ui().ExpectModal([](QDialog& d) {
            dynamic_cast<QColorDialog&>(d).setCurrentColor(QColor(10, 200, 30));
            return rt::mrOk;
        });
        W<QPushButton>(name)->click();
        EXPECT_EQ(probe_->Tools.*colour, QColor(10, 200, 30)) << name;
        // 10, 200, 30 in hex is 0a c8 1e, so the panel's style sheet shows the new colour.
        EXPECT_TRUE(W<QPushButton>(name)->styleSheet().contains("#0ac81e")) << name;
        // Only that one: the panels after it keep theirs.
        for (std::size_t j = i + 1; j < std::size(panels); ++j)
            EXPECT_EQ(probe_->Tools.*panels[j].second, QColor(Qt::yellow)) << name << " " << j;
    }
}

TEST_F(Tools, ReticleThreePointsAFrameToTheFile) {
    Recorded(); // frames -5 .. 2, at frame 0
    // Three points a frame. Each third click steps to the next frame.
    W<QSpinBox>("RetNumP")->setValue(3);
    const auto file = dir_ / "points.csv";
    // The save dialog is answered first, because starting the reticle asks for the file. The file
    // exists as soon as the run starts.
    ExpectSaveAs(file);
    W<QToolButton>("ReticleSpeed")->click();
    EXPECT_TRUE(W<QToolButton>("MeasurereticleSPeed")->isChecked());
    // The point count is locked while a run is going.
    EXPECT_FALSE(W<QSpinBox>("RetNumP")->isEnabled());
    EXPECT_TRUE(std::filesystem::exists(file));
    // Burns the crosses into the frames themselves, which the check at (35,12) relies on.
    W<QCheckBox>("RetBurnCB")->click();

    TKavikII& cam = *probe_->CameraTable[0];
    Click(Screen(10, 10));
    // (99,9) becomes P2 and is then cleared, so the file's P2 for frame 0 is (20,11) and 99 never
    // appears.
    Click(Screen(99, 9));
    // The second point taken back and set again.
    W<QPushButton>("RetClear")->click();
    Click(Screen(20, 11));
    EXPECT_EQ(cam.CurrentFrame, 0);
    Click(Screen(22, 12));
    EXPECT_EQ(cam.CurrentFrame, 1); // third point: the next frame
    // Frame 1's points; the burnt crosses show on it.
    Click(Screen(30, 12));
    // (35,12) is on the arm 5 pixels right of (30,12). It is read from the frame picture, which
    // proves the cross was burnt in.
    EXPECT_EQ(probe_->Image1->Picture().pixelColor(35, 12), QColor(Qt::yellow));
    Click(Screen(40, 13));
    Click(Screen(50, 14));
    EXPECT_EQ(cam.CurrentFrame, 2);
    // The last frame's third point ends the run with the question.
    Click(Screen(60, 15));
    Click(Screen(70, 16));
    // The recording ends at frame 2, so that frame's third point asks the question instead of
    // stepping. mrYes writes the file and ends the run.
    env_.ui().Expect("Would you like to write out the reticle points?", rt::mrYes);
    Click(Screen(80, 17));
    EXPECT_FALSE(W<QToolButton>("ReticleSpeed")->isChecked());
    EXPECT_TRUE(W<QSpinBox>("RetNumP")->isEnabled());

    const std::string text = Read(file);
    const std::string lines =
        "Frame No, Time, X - pixel,Y - pixel, Name\r\n"
        "0 , 0.00 , 10 , 10 , P1\r\n"
        "0 , 0.00 , 20 , 11 , P2\r\n"
        "0 , 0.00 , 22 , 12 , P3\r\n"
        "1 , 2.00 , 30 , 12 , P1\r\n"
        "1 , 2.00 , 40 , 13 , P2\r\n"
        "1 , 2.00 , 50 , 14 , P3\r\n"
        "2 , 4.00 , 60 , 15 , P1\r\n"
        "2 , 4.00 , 70 , 16 , P2\r\n"
        "2 , 4.00 , 80 , 17 , P3\r\n";
    // Only the tail is compared because the header carries a date. The time column rises by 2.00 a
    // frame.
    ASSERT_GE(text.size(), lines.size());
    EXPECT_EQ(text.substr(text.size() - lines.size()), lines);
    EXPECT_EQ(text.rfind("Kavik II : Reticle data\r\nDate : ", 0), 0u);
    EXPECT_NE(text.find("Calibration : 1 Pixel = 1 Pixel\r\nLive Image\r\n"), std::string::npos);

    // "Reset Reticle" empties the table: no crosses on frame 1 any more.
    probe_->Strata1->SetCurrentFrame(1);
    W<QPushButton>("RetReset")->click();
    EXPECT_NE(probe_->Image1->Picture().pixelColor(35, 12), QColor(Qt::yellow));
}

TEST_F(Tools, ReticlePressLeavesACrossUntilTheFrameChanges) {
    Recorded(); // at frame 0
    W<QSpinBox>("RetNumP")->setValue(2);
    ExpectSaveAs(dir_ / "marks.csv");
    W<QToolButton>("ReticleSpeed")->click();
    env_.ui().ExpectModal([](QDialog& d) {
        dynamic_cast<QColorDialog&>(d).setCurrentColor(Qt::magenta);
        return rt::mrOk;
    });
    W<QPushButton>("RColour")->click();
    TImageView& view = *probe_->Image1;
    auto viewAt = [&](int x, int y) {
        return view.viewport()->grab().toImage().pixelColor(view.Origin() + Screen(x, y));
    };
    const QColor mark(Qt::magenta);

    // Not burnt in: the cross is on the view, at the pressed point, and not in the frame.
    Click(Screen(50, 20));
    // The cross is a plus sign with 5-pixel arms: all four arm ends are marked and the diagonal
    // (54,16) is not.
    for (auto [x, y] : {std::pair{45, 20}, {55, 20}, {50, 15}, {50, 25}})
        EXPECT_EQ(viewAt(x, y), mark) << x << "," << y;
    EXPECT_NE(viewAt(54, 16), mark);
    EXPECT_NE(view.Picture().pixelColor(45, 20), mark);
    // A cleared point leaves the picture's cross where it was.
    W<QPushButton>("RetClear")->click();
    // Clear takes the point out of the table, but the painted cross stays until the frame is drawn
    // again.
    EXPECT_TRUE(probe_->Tools.ReticlePoints.PointsOf(0).empty());
    EXPECT_EQ(viewAt(45, 20), mark);
    // A new picture of the frame takes it away.
    W<QToolButton>("GridOnSpeed")->click();
    EXPECT_NE(viewAt(45, 20), mark);
    W<QToolButton>("GridOnSpeed")->click();

    // The next press's cross stays until the frame's last point steps to the next frame.
    Click(Screen(60, 25));
    EXPECT_EQ(viewAt(55, 25), mark);
    // The second of two points completes frame 0 and steps to frame 1. Both crosses go, while the
    // table keeps frame 0's two points.
    Click(Screen(80, 30));
    EXPECT_EQ(probe_->CameraTable[0]->CurrentFrame, 1);
    EXPECT_NE(viewAt(55, 25), mark);
    EXPECT_NE(viewAt(75, 30), mark);
    EXPECT_EQ(probe_->Tools.ReticlePoints.PointsOf(0).size(), 2u);
}

TEST_F(Tools, ReticleStepBackRetakesThePreviousFrame) {
    Recorded(); // frames -5 .. 2, at frame 0; one point a frame
    ExpectSaveAs(dir_ / "back.csv");
    W<QToolButton>("ReticleSpeed")->click();
    TKavikII& cam = *probe_->CameraTable[0];
    // One point a frame: frames 0 and 1 are taken and the run stands at frame 2.
    Click(Screen(10, 10));
    Click(Screen(20, 20));
    EXPECT_EQ(cam.CurrentFrame, 2);
    // Stepping back moves the picture and the reticle to frame 1. The next click replaces that
    // frame's point instead of adding one.
    W<QPushButton>("StepBBut")->click();
    EXPECT_EQ(cam.CurrentFrame, 1);
    Click(Screen(30, 30)); // frame 1's point again
    EXPECT_EQ(cam.CurrentFrame, 2);
    const TReticleTable& t = probe_->Tools.ReticlePoints;
    ASSERT_EQ(t.PointsOf(1).size(), 1u);
    EXPECT_EQ(t.PointsOf(1)[0].X, 30);
    EXPECT_EQ(t.PointsOf(0)[0].X, 10);
    EXPECT_EQ(t.FrameIndex(), 2);
    // Without a running reticle stepping back leaves the table alone.
    W<QPushButton>("RetWrite")->click();
    W<QPushButton>("StepBBut")->click();
    EXPECT_EQ(t.FrameIndex(), 2);
}

TEST_F(Tools, ClosingTheWindowClosesARunningReticle) {
    Recorded();
    ExpectSaveAs(dir_ / "open.csv");
    W<QToolButton>("ReticleSpeed")->click();
    W<QCheckBox>("RetBurnCB")->click();
    // Closing the window with a run going closes the reticle file exactly once. It does so before
    // the settings are written and unchecks the burn box.
    form_->close();
    EXPECT_FALSE(W<QCheckBox>("RetBurnCB")->isChecked());
    const std::string log = Log();
    EXPECT_EQ(Count(log, "Close Ret File"), 1);
    EXPECT_LT(log.find("Close Ret File"), log.find("Write Reg"));
}

TEST_F(Tools, ReticleCancelledFileDialogLeavesItOff) {
    Recorded();
    // Cancelling the file dialog for the companion button leaves both buttons unchecked and the
    // count editable again.
    env_.ui().ExpectModal([](QDialog&) { return rt::mrCancel; });
    W<QToolButton>("MeasurereticleSPeed")->click();
    EXPECT_FALSE(W<QToolButton>("MeasurereticleSPeed")->isChecked());
    EXPECT_FALSE(W<QToolButton>("ReticleSpeed")->isChecked());
    EXPECT_TRUE(W<QSpinBox>("RetNumP")->isEnabled());
}

// ---- charts -------------------------------------------------------------------------------------

TEST_F(Tools, RowProfileChartAndItsExports) {
    const std::vector<QImage> buffers = Recorded();
    // The export dialog below must open in this folder.
    Settings.SavePath = (dir_ / "saves").string();
    std::filesystem::create_directories(Settings.SavePath);
    Radio("DisplayOptions", 1); // green
    W<QPushButton>("PixelRCpick")->click();
    EXPECT_EQ(W<QPushButton>("PixelRCpick")->text(), "Picking");
    // The chart is built from the buffer on show, so its values are compared with that buffer's
    // green channel.
    const QImage shown = buffers[probe_->CameraTable[0]->CurrentBuffer];
    const auto png = dir_ / "row.png", csv = dir_ / "row.csv";
    // The handler runs inside the click at (12,30), so the profile is row 30.
    ExpectChart([&](TChartForm& c) {
        EXPECT_EQ(c.windowTitle(), "Pixel Row Intensity");
        EXPECT_NE(c.Chart()->title().indexOf("For the Green Chanel"), -1);
        EXPECT_EQ(c.Data().XTitle, "Pixel Position");
        EXPECT_EQ(c.Series()->pen().color(), QColor(0, 128, 0));
        ASSERT_EQ(c.Series()->count(), shown.width());
        for (int x : {0, 17, 319}) {
            EXPECT_EQ(c.Series()->at(x).x(), x);
            EXPECT_EQ(c.Series()->at(x).y(), shown.pixelColor(x, 30).green()) << x;
        }
        EXPECT_TRUE(c.ExportPng(QString::fromStdString(png.string())));
        EXPECT_TRUE(c.ExportCsv(QString::fromStdString(csv.string())));
        // A zoom keeps about ten labelled ticks on whole pixel positions.
        auto* x = qobject_cast<QValueAxis*>(c.Chart()->axes(Qt::Horizontal).value(0));
        ASSERT_NE(x, nullptr);
        // 320 columns over about ten ticks gives an interval of 32.
        EXPECT_EQ(x->tickInterval(), 32);
        const QRectF plot = c.Chart()->plotArea();
        // Zooming to an eighth of the plot leaves about 40 positions, so the interval becomes (40
        // + 9) / 10 = 4. It is anchored on the first whole position shown.
        c.Chart()->zoomIn(QRectF(plot.left() + plot.width() / 8, plot.top(), plot.width() / 8,
                                 plot.height()));
        const int from = int(std::ceil(x->min())), to = int(std::floor(x->max()));
        ASSERT_LT(to - from, 100);
        EXPECT_EQ(x->tickAnchor(), from);
        EXPECT_EQ(x->tickInterval(), std::max(1, (to - from + 9) / 10));
        c.ResetZoomClick();
        EXPECT_EQ(x->tickAnchor(), 0);
        EXPECT_EQ(x->tickInterval(), 32);
        // The export asks in the save folder, not wherever the program was started.
        env_.ui().ExpectModal([](QDialog& d) {
            auto& dlg = dynamic_cast<QFileDialog&>(d);
            EXPECT_EQ(std::filesystem::path(dlg.directory().absolutePath().toStdString()),
                      std::filesystem::path(Settings.SavePath));
            return rt::mrCancel;
        });
        c.ExportPngClick();
    });
    Click(Screen(12, 30));
    EXPECT_EQ(Text("PixelRCPos"), "x: 12 y: 30");
    EXPECT_EQ(W<QPushButton>("PixelRCpick")->text(), "Pick Pixel");
    EXPECT_FALSE(QImage(QString::fromStdString(png.string())).isNull());
    const std::string text = Read(csv);
    EXPECT_EQ(text.rfind("Pixel Position,Intensity\r\n0,", 0), 0u);
    // One header line plus one line per column: 320 + 1 newlines.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), shown.width() + 1);
}

TEST_F(Tools, PixelOverTimeReadsEachMarkedFrame) {
    const std::vector<QImage> buffers = Recorded();
    const TMemSegment& s = *probe_->Segment(1);
    const int bufferCount = probe_->CameraTable[0]->BufferCount;
    // The whole recording, then a range of one frame.
    const std::pair<int, int> ranges[] = {{-5, 2}, {1, 1}};
    for (auto [first, last] : ranges) {
        // The marked range the tool reads, given in frame numbers.
        probe_->Strata1->SetSubRange(first, last);
        W<QPushButton>("PixelOTBut")->click();
        EXPECT_TRUE(W<QPushButton>("PixelOTCancelBut")->isEnabled());
        ExpectChart([&](TChartForm& c) {
            EXPECT_EQ(c.windowTitle(), "Pixel Intensity Over Time");
            EXPECT_EQ(c.Data().Subtitle, RangeText(first, last) + " For the Red Chanel");
            EXPECT_EQ(c.Data().XTitle, "Frame Number");
            ASSERT_EQ(c.Series()->count(), last - first + 1);
            for (int f = first; f <= last; ++f) {
                // Frame numbers map onto ring-buffer slots through the segment and the buffer
                // count, so the expected value comes from the slot the tool should read.
                const QImage& frame = buffers[FrameToBuffer(s, bufferCount, f).Buffer];
                EXPECT_EQ(c.Series()->at(f - first).x(), f);
                EXPECT_EQ(c.Series()->at(f - first).y(), frame.pixelColor(150, 40).red()) << f;
            }
        });
        // The click starts the read. The chart opens modally and its check runs before Click
        // returns.
        Click(Screen(150, 40));
        EXPECT_EQ(Text("PixelOTRange"), QString::fromStdString(RangeText(first, last)));
        EXPECT_EQ(W<QPushButton>("PixelOTBut")->text(), "Pick Pixel");
        EXPECT_FALSE(W<QPushButton>("PixelOTCancelBut")->isEnabled());
    }
}

TEST_F(Tools, AverageOverTimeOfRowColumnAndArea) {
    const std::vector<QImage> buffers = Recorded();
    const TMemSegment& s = *probe_->Segment(1);
    const int bufferCount = probe_->CameraTable[0]->BufferCount;
    probe_->Strata1->SetSubRange(-1, 1);
    // Each pixel is reduced with integer division (R + G + B) / 3, and the mean helper does the
    // same.
    Radio("DisplayOptions", 3); // (R + G + B) / 3
    auto mean = [&](const QImage& img, QRect r) {
        std::vector<int> v;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) {
                const QColor c = img.pixelColor(x, y);
                v.push_back((c.red() + c.green() + c.blue()) / 3);
            }
        return AverageOf(v);
    };
    struct Case {
        int kind;
        const char* title;
        QRect area;
    } cases[] = {
        {0, "Row Average Intensity", QRect(0, 20, 320, 1)},
        {1, "Column Average Intensity", QRect(150, 0, 1, 64)},
        {2, "AOI Average Intensity Histogram", QRect(10, 5, 21, 11)},
    };
    for (const Case& c : cases) {
        Radio("AverageValueOf", c.kind);
        W<QPushButton>("PixelAOTBut")->click();
        ExpectChart([&](TChartForm& chart) {
            EXPECT_EQ(chart.windowTitle(), c.title);
            EXPECT_EQ(chart.Data().Subtitle, "From Frame: -1 To: 1 For All Chanels Divided By 3");
            ASSERT_EQ(chart.Series()->count(), 3);
            for (int f = -1; f <= 1; ++f)
                EXPECT_EQ(chart.Series()->at(f + 1).y(),
                          mean(buffers[FrameToBuffer(s, bufferCount, f).Buffer], c.area))
                    << c.title << " " << f;
        });
        if (c.kind == 2) {
            Mouse(QEvent::MouseButtonPress, Screen(10, 5));
            Mouse(QEvent::MouseMove, Screen(30, 15));
            Mouse(QEvent::MouseButtonRelease, Screen(30, 15), Qt::NoButton);
            // The label joins the two corners with no separator, exactly as shown.
            EXPECT_EQ(Text("PixelAOTPos"), "Tx: 10 Ty: 5Bx: 30 By: 15");
        } else {
            Click(Screen(150, 20));
        }
    }
}

TEST_F(Tools, CancelledTimeToolShowsNoChart) {
    Recorded();
    // The pump runs Qt events while the frames are read, so the queued click lands mid-run.
    env_.clock().SetMessagePump([] { QCoreApplication::processEvents(); });
    W<QPushButton>("PixelOTBut")->click();
    // Cancel pressed while the frames are read: the run stops after the frame in hand.
    QMetaObject::invokeMethod(W<QPushButton>("PixelOTCancelBut"), "click", Qt::QueuedConnection);
    Click(Screen(5, 5));
    EXPECT_EQ(W<QPushButton>("PixelOTBut")->text(), "Pick Pixel");
    // After cancelling, the progress bar is back at 0, the caption is restored and the cancel
    // button is off.
    EXPECT_EQ(W<QProgressBar>("PixelOTProgress")->value(), 0);
    EXPECT_FALSE(W<QPushButton>("PixelOTCancelBut")->isEnabled());
}

TEST_F(Tools, PixelPeakAreaAboutTheClickedPixel) {
    const std::vector<QImage> buffers = Recorded();
    // Choosing a fixed grid size enables the size list. With the first size the table has 11 rows.
    Radio("PPRBGridSize", 1);
    EXPECT_TRUE(W<QComboBox>("PPGridSizeList")->isEnabled());
    W<QPushButton>("PixelPeakbtn")->click();
    auto* peak = form_->findChild<TPixelPeakForm*>();
    ASSERT_NE(peak, nullptr);
    EXPECT_EQ(peak->windowTitle(), "KavikII Pixel Peak");
    EXPECT_EQ(peak->Table->model()->rowCount(), 11);
    const QImage shown = buffers[probe_->CameraTable[0]->CurrentBuffer];
    Click(Screen(100, 30));
    // The area is centred on the click: 100 − 5 = 95 on the left and 30 + 5 = 35 at the bottom.
    EXPECT_EQ(peak->Area().Left, 95);
    EXPECT_EQ(peak->Area().Bottom, 35);
    EXPECT_EQ(peak->XEdit->text(), "100");
    EXPECT_EQ(peak->CellText(103, 28).toInt(), shown.pixelColor(103, 28).red());
    // Blue, from the same picture.
    peak->WhoPixValCol->SetItemIndex(2);
    // Item 2 switches the cells to blue from the same picture, and the text colour follows.
    peak->WhoPixValColClick();
    EXPECT_EQ(peak->CellText(103, 28).toInt(), shown.pixelColor(103, 28).blue());
    EXPECT_EQ(peak->TextColour(), QColor(Qt::blue));
    peak->close();
}

TEST_F(Tools, PixelPeakWholeImageSelectsTheClickedPixelAndMarksNothing) {
    Recorded();
    W<QPushButton>("PixelPeakbtn")->click(); // "Whole Image Size" is the first choice
    auto* peak = form_->findChild<TPixelPeakForm*>();
    ASSERT_NE(peak, nullptr);
    EXPECT_TRUE(peak->WholeImage());
    const QImage before = probe_->Image1->viewport()->grab().toImage();
    Click(Screen(100, 30));
    // The whole-picture table is indexed by row = y and column = x, so the click at (100,30)
    // selects row 30, column 100.
    EXPECT_EQ(peak->Table->currentIndex().row(), 30);
    EXPECT_EQ(peak->Table->currentIndex().column(), 100);
    // The grab matches the one taken before the click, so nothing was drawn on the view.
    EXPECT_EQ(probe_->Image1->viewport()->grab().toImage(), before);
    peak->close();
}

TEST_F(Tools, PixelPeakShapesAndTheMonochromeChoice) {
    App();
    QImage small(40, 40, QImage::Format_RGB888);
    small.fill(QColor(10, 20, 30));
    // "51 x 51" on 40 x 40: the whole picture, with both scroll bars.
    TPixelPeakForm whole(small, true, false, 51);
    EXPECT_EQ(whole.Table->model()->rowCount(), 40);
    EXPECT_EQ(whole.Table->model()->columnCount(), 40);
    EXPECT_EQ(whole.Table->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(whole.WhoPixValCol->Count(), 1);
    EXPECT_EQ(whole.WhoPixValCol->ItemText(0), "Monochrome");
    EXPECT_EQ(whole.TextColour(), QColor(Qt::black));
    // The fill's red value 10 is what the single choice shows.
    EXPECT_EQ(whole.CellText(39, 39), "10");
    // "11 x 11" on a larger colour picture: 11 x 11 cells, no scroll bars, three colours.
    QImage large(64, 48, QImage::Format_RGB888);
    large.fill(QColor(10, 20, 30));
    // Besides the picture, only the second argument differs from `whole`. With it the list has
    // three colours, starting red, instead of one "Monochrome" item with black text.
    TPixelPeakForm area(large, false, false, 11);
    EXPECT_EQ(area.Table->model()->rowCount(), 11);
    EXPECT_EQ(area.Table->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(area.WhoPixValCol->Count(), 3);
    EXPECT_EQ(area.TextColour(), QColor(Qt::red));
    EXPECT_EQ(area.Table->model()->headerData(0, Qt::Horizontal), 0);
}

} // namespace
