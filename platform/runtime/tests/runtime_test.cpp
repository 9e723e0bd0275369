/*
 * Exercises the test seam: event ordering and cross-thread sleeps on the virtual clock, the civil
 * date arithmetic of WallClock, scripted message boxes, the nesting busy cursor, and the
 * environment-variable precedence of AppDir.
 */
#include "runtime/app_dir.h"
#include "scripted_ui.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using rt::testing::VirtualRuntime;

TEST(VirtualClock, SleepRunsDueEventsInTimeThenSchedulingOrder) {
    VirtualRuntime env;
    std::vector<int> order;
    auto& clock = env.clock();
    clock.ScheduleAt(3000, [&] { order.push_back(3); });
    clock.ScheduleAt(1000, [&] {
        order.push_back(1);
        EXPECT_EQ(rt::NowUs(), 1000);
        // An event may schedule another one inside the same advance.
        clock.ScheduleAt(2000, [&] { order.push_back(2); });
    });
    // Same time as the first 3000 event, so it runs after it.
    clock.ScheduleAt(3000, [&] { order.push_back(4); });
    clock.ScheduleAt(9000, [&] { order.push_back(9); });
    // The test thread owns the clock, so sleeping 5 ms advances to 5000 us. The events at 1000,
    // 2000 (added during the run) and both at 3000 fire, while the one at 9000 stays queued.
    rt::Sleep(5);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(rt::TickCount(), 5u);
    EXPECT_EQ(clock.NextEventUs(), 9000);
}

TEST(VirtualClock, OtherThreadsWaitUntilTheOwnerAdvances) {
    VirtualRuntime env;
    std::atomic<bool> woke{false};
    // The worker is not the owner thread, so its 100 ms sleep blocks until the main thread
    // advances the clock.
    std::thread worker([&] {
        rt::Sleep(100);
        woke = true;
    });
    // Give the worker a real moment to start waiting: without advancing it must not wake.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(woke);
    // Reaching 99 ms still leaves the worker's 100000 us deadline unmet.
    rt::Sleep(99);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(woke);
    rt::Sleep(1);
    // Joined before the check so the worker's store to woke is complete.
    worker.join();
    EXPECT_TRUE(woke);
}

TEST(DateTimeText, ShortDateAndLongTimeAcrossMidnight) {
    // A stand-alone clock that is not installed in the runtime; WallClock is read from it
    // directly.
    rt::VirtualClock clock({2026, 12, 31, 23, 59, 59, 500});
    EXPECT_EQ(rt::DateTimeToStr(clock.WallClock()), "31/12/2026 23:59:59");
    // Starting from 23:59:59.500, 0.6 s lands at 00:00:00.100 on the first of January. The printed
    // text drops the milliseconds.
    clock.Advance(600000); // 0.6 s
    EXPECT_EQ(rt::DateTimeToStr(clock.WallClock()), "01/01/2027 00:00:00");
    rt::VirtualClock leap({2028, 2, 28, 12, 0, 0, 0});
    // One day in microseconds; 2028 is a leap year, so 28 February moves to the 29th.
    leap.Advance(int64_t(86400) * 1000000);
    EXPECT_EQ(rt::ShortDate(leap.WallClock()), "29/02/2028");
    EXPECT_EQ(rt::LongTime(leap.WallClock()), "12:00:00");
}

TEST(ScriptedUi, RecordsAndAnswersFromTheScript) {
    VirtualRuntime env;
    env.ui().Expect("Save changes?", rt::mrNo);
    // No text: whatever box comes second takes this answer.
    env.ui().Expect(std::nullopt, rt::mrOk);
    EXPECT_EQ(rt::MessageDlg("Save changes?", rt::MsgType::Confirmation, rt::mbYes | rt::mbNo),
              rt::mrNo);
    EXPECT_EQ(rt::MessageDlg("anything", rt::MsgType::Error, rt::mbOK), rt::mrOk);
    auto msgs = env.ui().Messages();
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(msgs[0].type, rt::MsgType::Confirmation);
    EXPECT_EQ(msgs[0].buttons, unsigned(rt::mbYes | rt::mbNo));
    EXPECT_EQ(msgs[1].text, "anything");
}

TEST(ScriptedUi, UnexpectedOrWrongTextFailsTheTest) {
    // Used without VirtualRuntime, so the leftover expectation below is reported only by the
    // explicit VerifyDone call.
    rt::testing::ScriptedUi ui;
    EXPECT_NONFATAL_FAILURE(ui.MessageDlg("surprise", rt::MsgType::Error, rt::mbOK),
                            "Unexpected message box: \"surprise\"");
    ui.Expect("exact text");
    // The trailing period breaks the exact text comparison.
    EXPECT_NONFATAL_FAILURE(ui.MessageDlg("exact text.", rt::MsgType::Error, rt::mbOK),
                            "message box text");
    ui.Expect("never shown");
    EXPECT_NONFATAL_FAILURE(ui.VerifyDone(), "never shown");
}

TEST(ScriptedUi, HourglassNests) {
    VirtualRuntime env;
    {
        rt::HourglassCursor outer;
        { rt::HourglassCursor inner; }
        // Closing the inner cursor only lowers the depth from 2 to 1.
        EXPECT_TRUE(env.ui().Busy());
    }
    EXPECT_FALSE(env.ui().Busy());
}

TEST(AppDir, KavikHomeThenXdgDataHomeThenHome) {
    struct Case {
        const char* kavikHome; // nullptr: unset
        const char* xdgDataHome;
        const char* home;
        const char* expected;
    };
    // A set KAVIK_HOME wins, with repeated trailing slashes collapsed to one. An empty one falls
    // through to XDG_DATA_HOME. An empty XDG_DATA_HOME with no HOME falls back to the current
    // directory.
    const Case cases[] = {
        {"/data/kl", "/xdg", "/home/u", "/data/kl/"},
        {"/data/kl///", nullptr, "/home/u", "/data/kl/"},
        {"", "/xdg", "/home/u", "/xdg/kaviklink/"},
        {nullptr, nullptr, "/home/u", "/home/u/.local/share/kaviklink/"},
        {nullptr, "", nullptr, "./.local/share/kaviklink/"},
    };
    const char* names[] = {"KAVIK_HOME", "XDG_DATA_HOME", "HOME"};
    // Saved so the process environment is put back for later tests.
    std::optional<std::string> saved[3];
    for (int i = 0; i < 3; ++i)
        if (const char* v = std::getenv(names[i])) saved[i] = v;
    for (const auto& c : cases) {
        const char* values[] = {c.kavikHome, c.xdgDataHome, c.home};
        for (int i = 0; i < 3; ++i) {
            if (values[i])
                ::setenv(names[i], values[i], 1);
            else
                ::unsetenv(names[i]);
        }
        EXPECT_EQ(rt::AppDir(), c.expected) << c.expected;
    }
    for (int i = 0; i < 3; ++i) {
        if (saved[i])
            ::setenv(names[i], saved[i]->c_str(), 1);
        else
            ::unsetenv(names[i]);
    }
}

} // namespace
