// The save progress window: caption, bar, and the cancel button reaching the save's flag.
#include "Pictran.h"
#include "Progress.h"
#include "SaveOut.h"

#include <avi_probe.h>
#include <scripted_ui.h>

#include <QApplication>
#include <QProgressBar>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

QApplication& App() {
    static int argc = 1;
    static char name[] = "progress_test";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

} // namespace

TEST(ProgForm, CancelSaveSetsTheFlagTheSaveLoopReads) {
    App();
    rt::testing::VirtualRuntime env;
    vfwtest::TempDir dir;
    TProgForm form;
    EXPECT_EQ(form.windowTitle(), "Save Progress");
    EXPECT_FALSE(form.CancelBtn->isEnabled()); // until the caller enables it
    EXPECT_EQ(form.CancelBtn->text(), "Cancel Save");
    form.CancelBtn->setEnabled(true);

    bool cancelSave = false;
    form.OnCancel = [&] { cancelSave = true; };
    int frames = 0;
    std::vector<int> seen;
    TSaveHooks hooks;
    hooks.Render = [&](int, QImage&) {
        // The operator presses the button while the third frame is being saved.
        if (++frames == 3)
            form.CancelBtn->click();
    };
    hooks.Show = [&](const QImage&) { seen.push_back(form.ProgressBar->value()); };
    hooks.Progress = [&](int p, int m) { form.SetProgress(p, m); };
    hooks.Cancelled = [&] { return cancelSave; };
    SaveImageRange(TSaveRange{0, 9, 16, 16, false, false, 1}, dir / "p", ptBMP, hooks);
    EXPECT_TRUE(cancelSave);
    EXPECT_EQ(frames, 3); // the current frame completes, then the save stops
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"p0.BMP", "p1.BMP", "p2.BMP"}));
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(form.ProgressBar->maximum(), 9);
    EXPECT_EQ(form.ProgressBar->value(), 0);
    EXPECT_TRUE(env.ui().Messages().empty()); // no "Save complete." after a cancel
}
