// The tools on a recording of the simulated scene: the falling ball tracked with the reticle
// moves as the scene moves it, and a pixel on the rotor's path repeats with the blades.
#include "ChartForm.h"
#include "RadioGroup.h"
#include "recording_fixture.h"

#include <QFileDialog>
#include <QMouseEvent>
#include <QRadioButton>
#include <QToolButton>

#include <cmath>
#include <map>

using namespace shelltest;

namespace {

// The scene's ball: centre row at a time, falling from row 80 and bouncing at 920 once a second.
int BallRow(int64_t timeUs) {
    const double t = double(timeUs % 1000000) / 1000000.0;
    const double s = 1.0 - std::fabs(2.0 * t - 1.0);
    return 80 + int((1.0 - s * s) * 840.0);
}

class ToolsScene : public Recording {
protected:
    // A recording around the moment the ball, falling, crosses the middle of the sensor
    // (0.651 s into its second), so that it stays in a half-height picture.
    void Record() {
        Start();
        P().TRiggerCombo->setCurrentIndex(TriggerCenter);
        WhenGreen([this] {
            const int64_t now = env_.clock().NowUs();
            const int64_t at = now - now % 1000000 + 651000 + (now % 1000000 >= 651000 ? 1000000 : 0);
            env_.clock().ScheduleAt(at, [this] { pc_.Machine().FireTrigger(3000); });
        });
        ViewAndArm();
        ASSERT_EQ(Status(), "RECORDED");
    }
    QPoint Screen(int x, int y) { return P().Image1->ImageToScreen(QPointF(x, y)); }
    void Click(QPoint at) {
        const QPointF p = at + P().Image1->Origin();
        QWidget* v = P().Image1->viewport();
        QMouseEvent press(QEvent::MouseButtonPress, p, v->mapToGlobal(p), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(v, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, p, v->mapToGlobal(p), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(v, &release);
    }
    // Where an operator sees the ball in the shown (monochrome) picture: the middle of the rows
    // where it crosses the column band about x 330, by its uniform grey.
    int BallRowShown() {
        const QImage& p = P().Image1->Picture();
        std::map<int, int> counts;
        for (int y = 0; y < p.height(); ++y)
            for (int x = 300; x < 360; ++x) ++counts[p.constScanLine(y)[3 * x]];
        int grey = 0;
        for (auto [v, n] : counts)
            if (n > counts[grey]) grey = v;
        int top = -1, bottom = -1;
        for (int y = 0; y < p.height(); ++y) {
            int n = 0;
            for (int x = 290; x < 370; ++x) n += p.constScanLine(y)[3 * x] == grey;
            if (n >= 20) {
                if (top < 0) top = y;
                bottom = y;
            }
        }
        return (top + bottom) / 2;
    }
};

TEST_F(ToolsScene, ReticleTracksTheFallingBallAsTheSceneMovesIt) {
    Record();
    // The picture's columns are the sensor's: the ball is at column 330.
    ASSERT_EQ(Cam().ImageWidth, hardware::Scene::kWidth);
    form_->RewindBtnClick();
    auto* points = form_->findChild<QSpinBox*>("RetNumP");
    points->setValue(1);
    const auto file = dir_ / "ball.csv";
    env_.ui().ExpectModal([file](QDialog& d) {
        dynamic_cast<QFileDialog&>(d).selectFile(QString::fromStdString(file.string()));
        return rt::mrOk;
    });
    form_->findChild<QToolButton*>("ReticleSpeed")->click();
    const int first = Cam().CurrentFrame;
    P().Image1->SetZoom(1); // a click lands on the pixel itself
    for (int k = 0; k < 20; ++k) {
        const int row = BallRowShown();
        ASSERT_GT(row, 0) << "frame " << first + k;
        P().Image1->SetOffsets(0, std::max(0, row - 20));
        Click(Screen(330, row));
    }
    EXPECT_EQ(Cam().CurrentFrame, first + 20);
    form_->findChild<QPushButton*>("RetWrite")->click();

    std::ifstream in(file);
    std::string line;
    std::vector<int> rows;
    while (std::getline(in, line)) {
        int frame = 0, x = 0, y = 0;
        double ms = 0;
        if (std::sscanf(line.c_str(), "%d , %lf , %d , %d , P1", &frame, &ms, &x, &y) != 4)
            continue;
        EXPECT_EQ(frame, first + int(rows.size()));
        EXPECT_EQ(x, 330);
        rows.push_back(y);
    }
    ASSERT_EQ(rows.size(), 20u);
    // The frames are one period apart: from some start time the tracked rows move as the
    // scene's do, within a pixel (differences, so the picture's row offset drops out).
    const int64_t period = Head().PeriodUs();
    int best = 1 << 30;
    for (int64_t t0 = 0; t0 < 1000000; t0 += 5) {
        int worst = 0;
        const int m0 = BallRow(t0);
        for (int k = 1; k < 20 && worst < best; ++k)
            worst = std::max(worst, std::abs((rows[k] - rows[0]) - (BallRow(t0 + k * period) - m0)));
        best = std::min(best, worst);
    }
    EXPECT_LE(best, 1);
    EXPECT_NE(rows.front(), rows.back()); // it moved
}

TEST_F(ToolsScene, PixelOnTheRotorPathRepeatsWithTheBlades) {
    Record();
    const TMemSegment& s = *P().Segment(1);
    ASSERT_GE(s.LastFrame - s.FirstFrame + 1, 24);
    P().Strata1->SetSubRange(s.FirstFrame, s.LastFrame);
    std::vector<int> series;
    env_.ui().ExpectModal([&series](QDialog& d) {
        auto& chart = dynamic_cast<TChartForm&>(d);
        for (double v : chart.Data().Values) series.push_back(int(v));
        return rt::mrOk;
    });
    form_->findChild<QPushButton*>("PixelOTBut")->click();
    P().Image1->SetZoom(1);
    // 50 pixels right of the hub, on the blades' path; the picture is a centred window.
    const int row = 400 - (hardware::Scene::kHeight - Cam().ImageHeight) / 2;
    P().Image1->SetOffsets(600, row - 20);
    Click(Screen(910, row));
    ASSERT_EQ(int(series.size()), s.LastFrame - s.FirstFrame + 1);
    // Four blades at 25 turns a second pass every 10 ms: every 10 frames at 1000 frames/s.
    EXPECT_EQ(Head().PeriodUs(), 1000u);
    int bestLag = 0;
    double bestMismatch = 2;
    for (int lag = 3; lag <= 12; ++lag) {
        int mismatches = 0;
        for (size_t k = 0; k + lag < series.size(); ++k) mismatches += series[k] != series[k + lag];
        const double m = double(mismatches) / double(series.size() - lag);
        if (m < bestMismatch) {
            bestMismatch = m;
            bestLag = lag;
        }
    }
    EXPECT_EQ(bestLag, 10);
    EXPECT_LT(bestMismatch, 0.15);
    EXPECT_NE(*std::min_element(series.begin(), series.end()),
              *std::max_element(series.begin(), series.end()));
}

} // namespace
