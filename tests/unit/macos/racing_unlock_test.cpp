#include <algorithm>
// Random event sequences with random press timings, while another thread
// releases the lock at a random moment.
#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/unit/macos/macos_fixture.h"

namespace {

using testing_support::MacosTest;

// The holds of this test are real but short, so that press threads wake while
// events are still being filtered and while the lock goes away.
void random_hold(std::chrono::nanoseconds) {
    thread_local std::minstd_rand rng(static_cast<unsigned>(std::hash<std::thread::id>{}(std::this_thread::get_id())));
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 400));
}

const std::vector<std::uint32_t> all_types = {
    1, 2, 3, 4, 5, 6, 7, 10, 11, 12, 14, 18, 19, 20, 22, 25, 26, 27, 29, 30, 31, 32, 34,  // handled
    0, 8, 9, 13, 15, 16, 17, 21, 23, 24, 28, 33, 35, 40, 63};                           // others
// Mouse buttons come up more often, so that presses are held, delivered and raced.
const std::vector<std::uint32_t> mouse_types = {1, 1, 2, 2, 3, 4, 6, 7};

bool may_pass(std::uint32_t type) {
    switch (type) {
    case kCGEventLeftMouseDown:
    case kCGEventRightMouseDown:
    case kCGEventLeftMouseUp:
    case kCGEventRightMouseUp:
    case kCGEventLeftMouseDragged:
    case kCGEventRightMouseDragged:
    case kCGEventTapDisabledByTimeout: return true;
    default: return false;
    }
}

using RacingUnlock = MacosTest;

// The system only disables a tap that exists; a tap is let go of only on the
// main thread, which is the one asking.
bool still_there(CFMachPortRef port) {
    const auto taps = standin::taps();
    return std::any_of(taps.begin(), taps.end(), [&](const standin::TapInfo& t) { return t.port == port; });
}

TEST_F(RacingUnlock, NeverPassesWhatTheRulesDropAndAlwaysEndsIdle) {
    const int runs = 600;
    for (int run = 0; run < runs; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        settle();
        standin::reset();
        macos::press_rule().set_hold_wait(&random_hold);
        std::mt19937 rng(static_cast<unsigned>(run) * 7919u + 17u);
        auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };

        ASSERT_EQ(macos::lock_input(), "ok");
        const CFMachPortRef port = live_tap();

        std::atomic<bool> unlocked{false};
        const auto unlock_after = std::chrono::microseconds(pick(3000));
        std::thread unlocker([&] {
            std::this_thread::sleep_for(unlock_after);
            macos::unlock_input();
            unlocked = true;
        });

        const std::uint32_t steps = 40 + pick(80);
        for (std::uint32_t i = 0; i < steps; ++i) {
            const std::uint32_t roll = pick(100);
            if (roll < 55) {
                standin::hardware_event(CGEventType(mouse_types[pick(std::uint32_t(mouse_types.size()))]));
            } else if (roll < 85) {
                standin::hardware_event(CGEventType(all_types[pick(std::uint32_t(all_types.size()))]),
                                        pick(128));
            } else if (roll < 90) {
                if (still_there(port)) standin::time_out_tap(port);
            } else if (roll < 91) {
                // Ends the lock here and now, racing the unlocker.
                if (still_there(port)) standin::disable_tap_by_user_input(port);
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(pick(300)));
            }
            if (pick(3) != 0) standin::pump();
        }
        unlocker.join();
        macos::press_rule().wait_for_press_threads();
        standin::pump();

        // What the callback let through is only ever what the rules allow.
        int downs_passed = 0, ups_passed = 0, drags_passed = 0;
        for (const auto& call : standin::callback_calls()) {
            if (!call.passed) continue;
            ASSERT_TRUE(may_pass(call.type)) << "type " << call.type << " passed";
            if (call.type == kCGEventLeftMouseDown || call.type == kCGEventRightMouseDown) ++downs_passed;
            if (call.type == kCGEventLeftMouseUp || call.type == kCGEventRightMouseUp) ++ups_passed;
            if (call.type == kCGEventLeftMouseDragged || call.type == kCGEventRightMouseDragged) ++drags_passed;
        }
        const int copies = static_cast<int>(standin::posted().size());
        EXPECT_LE(downs_passed, copies) << "a mouse-down passed in place of no copy";
        EXPECT_LE(ups_passed, copies) << "a release passed for a press never delivered";
        if (drags_passed > 0) {
            EXPECT_GT(copies, 0) << "a drag passed with no press delivered";
        }

        // Released means released: nothing tracked, no tap left on, events flow.
        EXPECT_TRUE(unlocked.load());
        EXPECT_EQ(macos::PRESS_STATE.load(), input::PRESS_IDLE);
        EXPECT_FALSE(macos::SYNTHETIC_FLAG.load());
        EXPECT_EQ(live_tap(), nullptr);
        for (const auto& tap : standin::taps()) EXPECT_FALSE(tap.enabled);
        EXPECT_TRUE(standin::assertions().empty());
        const std::size_t before = standin::delivered().size();
        standin::hardware_event(kCGEventKeyDown, 1);
        standin::hardware_event(kCGEventLeftMouseDown);
        standin::pump();
        EXPECT_EQ(standin::delivered().size(), before + 2);
        ASSERT_TRUE(standin::faults().empty()) << testing_support::joined(standin::faults());
        if (HasFailure()) break;
    }
}

// ---- the same races, forced at their worst moment ----

// A mouse-down reaches the callback while another thread is in the middle of
// unlock_input, just before the tap goes off.
TEST_F(RacingUnlock, PressArrivingAsTheTapGoesOffLeavesNothingBehind) {
    ASSERT_EQ(macos::lock_input(), "ok");
    standin::before_next_tap_enable(false, [] {
        standin::hardware_event(kCGEventLeftMouseDown);
        standin::pump();
    });
    macos::unlock_input();
    hold_elapses();
    EXPECT_EQ(standin::callback_calls().size(), 1u) << "the press did reach the callback";
    EXPECT_TRUE(standin::posted().empty());
    EXPECT_EQ(macos::PRESS_STATE.load(), input::PRESS_IDLE);
    EXPECT_FALSE(macos::SYNTHETIC_FLAG.load());

    // The next lock starts clean: a short click reaches nothing.
    ASSERT_EQ(macos::lock_input(), "ok");
    press(kCGEventLeftMouseDown);
    press(kCGEventLeftMouseUp);
    hold_elapses();
    EXPECT_TRUE(standin::delivered().empty());
}

// The time-out re-enable loads the tap, then the whole unlock happens on
// another thread before it turns the tap back on.
TEST_F(RacingUnlock, TimeOutReEnableRacingUnlockLeavesTheTapOff) {
    ASSERT_EQ(macos::lock_input(), "ok");
    standin::time_out_tap(live_tap());
    standin::before_next_tap_enable(true, [] { std::thread(macos::unlock_input).join(); });
    standin::pump();
    ASSERT_EQ(standin::taps().size(), 1u);
    EXPECT_FALSE(standin::taps()[0].enabled) << "a lock nobody can release";
    press(kCGEventKeyDown, 2);
    EXPECT_EQ(standin::delivered().size(), 1u);
}

}  // namespace
