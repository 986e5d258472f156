/*
 * Checks that a lock ends by itself when the simulated system goes to sleep or switches the event
 * tap off. The tests lock through the same command the page uses, post the notice, pump the main
 * loop, and then look at the events sent to the page and at the state of the simulated system. The
 * `auto-unlock` event goes out first, while the lock is still in place; then the tap and the rest
 * are released, and the Touch Bar comes last. Each lock ended this way gives one event, even after
 * repeated locks, and the release does not depend on the event getting through.
 */
#include <string>
#include <vector>

#include "tests/unit/macos/macos_fixture.h"

namespace {

using testing_support::MacosTest;

class SleepWatch : public MacosTest {
protected:
    void SetUp() override {
        MacosTest::SetUp();
        keyboard = standin::add_hid_service(kHIDPage_GenericDesktop, kHIDUsage_GD_Keyboard);
    }
    // Pumping after the notice runs what it left queued on the main loop, so the callers can check
    // the outcome at once.
    void sleep_now() {
        standin::post_workspace_will_sleep();
        standin::pump();
    }
    std::vector<std::string> auto_unlocks() { return runtime->payloads_of("auto-unlock"); }

    int keyboard = 0;
};

TEST_F(SleepWatch, SleepWhileIdleDoesNothing) {
    sleep_now();
    EXPECT_TRUE(auto_unlocks().empty());
    // An empty journal shows that no recorded system call was made, not merely that the end state
    // looks the same.
    EXPECT_TRUE(standin::journal().empty());
}

TEST_F(SleepWatch, SleepAfterUnlockDoesNothing) {
    ASSERT_EQ(testing_support::lock_command(handle()), "ok");
    testing_support::unlock_command(handle());
    // Locking and unlocking fill the journal themselves, so only its growth from here on counts.
    const std::size_t before = standin::journal().size();
    sleep_now();
    EXPECT_TRUE(auto_unlocks().empty());
    EXPECT_EQ(standin::journal().size(), before);
}

TEST_F(SleepWatch, SleepWhileLockedReleasesEverythingAndTellsThePageOnce) {
    ASSERT_EQ(testing_support::lock_command(handle()), "ok");
    sleep_now();

    // One event whose payload is JSON null, since the event carries no data.
    EXPECT_EQ(auto_unlocks(), std::vector<std::string>{"null"});
    EXPECT_EQ(live_tap(), nullptr);
    EXPECT_TRUE(standin::taps().empty());
    EXPECT_TRUE(standin::assertions().empty());
    // This keyboard had no mapping before the lock, so the restored value is an empty array rather
    // than an unset property.
    EXPECT_TRUE(standin::hid_property(keyboard, "UserKeyMapping")->items.empty());
    EXPECT_TRUE(standin::pointer().associated);
    EXPECT_EQ(standin::pointer().hide_level, 0);
    EXPECT_TRUE(standin::presented_touchbars().empty());
    EXPECT_EQ(standin::workspace_observers(), 0) << "the observer removed itself from its own notification";
    EXPECT_EQ(standin::live_objects("NSObserverToken"), 0);

    // The page's own unlock then finds nothing to release.
    const int released = standin::assertions_released();
    testing_support::unlock_command(handle());
    // The counter already includes what the sleep released, so it is compared with its value just
    // before the unlock and not with zero.
    EXPECT_EQ(standin::assertions_released(), released);

    // The observer is gone, so a second sleep does not reach the page again.
    sleep_now();
    EXPECT_EQ(auto_unlocks().size(), 1u);
}

// The two ways the system takes the lock back: each ends all of it, as the
// page's unlock would, and tells the page once.
struct Takeback {
    const char* name;
    // A plain function pointer, which lambdas without captures convert to.
    void (*happen)();
};

class SystemTakesTheLockBack : public SleepWatch, public testing::WithParamInterface<Takeback> {};

TEST_P(SystemTakesTheLockBack, EverythingIsReleasedAndThePageTold) {
    ASSERT_EQ(testing_support::lock_command(handle()), "ok");
    // Shows that the bar was up; otherwise finding none after the takeback would prove nothing.
    ASSERT_FALSE(standin::presented_touchbars().empty());
    GetParam().happen();
    standin::pump();

    EXPECT_EQ(auto_unlocks(), std::vector<std::string>{"null"});
    EXPECT_FALSE(macos::is_locked());
    EXPECT_TRUE(standin::taps().empty());
    EXPECT_TRUE(standin::assertions().empty());
    EXPECT_TRUE(standin::pointer().associated);
    EXPECT_EQ(standin::pointer().hide_level, 0);
    EXPECT_TRUE(standin::presented_touchbars().empty());
    EXPECT_EQ(standin::workspace_observers(), 0);
    // A key press sent after the takeback must arrive, which shows the effect of the missing tap
    // and not just its absence from the list.
    standin::hardware_event(kCGEventKeyDown, 4);
    standin::pump();
    EXPECT_EQ(standin::delivered().size(), 1u) << "keys reach the applications again";
}

// The body of the second lambda reads `TAP_RAW` when the test calls it, after the lock has made
// the tap, and not when this list is built.
INSTANTIATE_TEST_SUITE_P(
    Ways, SystemTakesTheLockBack,
    testing::Values(Takeback{"Sleep", [] { standin::post_workspace_will_sleep(); }},
                    Takeback{"TapDisabledByUserInput",
                             [] { standin::disable_tap_by_user_input(macos::TAP_RAW.load()); }}),
    [](const testing::TestParamInfo<Takeback>& info) { return std::string(info.param.name); });

// Compares only the journal entries added by the sleep. They show the order of the release, from
// the tap to the Touch Bar; the next test looks at the moment the event goes out.
TEST_F(SleepWatch, EventComesFirstThenTheReleaseThenTheTouchBar) {
    ASSERT_EQ(testing_support::lock_command(handle()), "ok");
    const std::size_t before = standin::journal().size();
    sleep_now();
    const auto all = standin::journal();
    const std::vector<std::string> after(all.begin() + static_cast<long>(before), all.end());
    // `front` and `back` are undefined on an empty vector, so stop here if nothing was recorded.
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.front(), "CGEventTapEnable(false)");
    EXPECT_EQ(after.back(), "dismissSystemModalTouchBar:");

}

TEST_F(SleepWatch, EventGoesOutWhileTheLockIsStillInPlace) {
    ASSERT_EQ(testing_support::lock_command(handle()), "ok");
    bool tap_live = false;
    std::size_t assertions_held = 0, presented = 0;
    // Takes a snapshot of the lock from inside the emit, the one moment when the order of event
    // and release can be seen. Other events are skipped so they cannot overwrite it.
    runtime->set_on_emit([&](const std::string& event) {
        if (event != "auto-unlock") return;
        tap_live = live_tap() != nullptr;
        assertions_held = standin::assertions().size();
        presented = standin::presented_touchbars().size();
    });
    sleep_now();
    // The callback refers to locals of this test, so it must be gone before they are.
    runtime->set_on_emit(nullptr);
    EXPECT_TRUE(tap_live);
    EXPECT_EQ(assertions_held, 2u);
    EXPECT_EQ(presented, 1u);
    EXPECT_EQ(live_tap(), nullptr);
}

TEST_F(SleepWatch, LockUnlockLockSleepGivesOneEvent) {
    ASSERT_EQ(testing_support::lock_command(handle()), "ok");
    testing_support::unlock_command(handle());
    ASSERT_EQ(testing_support::lock_command(handle()), "ok");
    // The unlock removed the first observer and the second lock added its own. Two left registered
    // could send the event twice.
    EXPECT_EQ(standin::workspace_observers(), 1);
    sleep_now();
    EXPECT_EQ(auto_unlocks().size(), 1u);
    EXPECT_EQ(live_tap(), nullptr);
}

TEST_F(SleepWatch, SecondLockRegistersNoSecondObserver) {
    ASSERT_EQ(testing_support::lock_command(handle()), "ok");
    ASSERT_EQ(testing_support::lock_command(handle()), "ok");
    EXPECT_EQ(standin::workspace_observers(), 1);
    sleep_now();
    EXPECT_EQ(auto_unlocks().size(), 1u);
}

// An install while an observer is registered is ignored, callback included. The counters are
// static so that lambdas without captures can reach them, and they are reset because they outlive
// a single run of the test.
TEST_F(SleepWatch, InstallWhileWatchingKeepsTheFirstCallback) {
    static int first_calls = 0, second_calls = 0;
    first_calls = second_calls = 0;
    sleep_observer_install([] { ++first_calls; });
    sleep_observer_install([] { ++second_calls; });
    EXPECT_EQ(standin::workspace_observers(), 1);
    sleep_now();
    EXPECT_EQ(first_calls, 1);
    EXPECT_EQ(second_calls, 0);
    sleep_observer_uninstall();
    sleep_observer_uninstall();  // nothing left to remove
    EXPECT_EQ(standin::workspace_observers(), 0);
    EXPECT_EQ(standin::live_objects(), (std::map<std::string, int>{}));
}

struct EmitTrouble {
    const char* name;
    bool throws;
};

class SleepWithoutThePage : public SleepWatch, public testing::WithParamInterface<EmitTrouble> {};

TEST_P(SleepWithoutThePage, LockIsStillReleasedNatively) {
    ASSERT_EQ(testing_support::lock_command(handle()), "ok");
    // Set only after the lock is in place, so the emit that goes wrong is the one for
    // `auto-unlock`.
    if (GetParam().throws)
        runtime->throw_next_emit();
    else
        runtime->fail_next_emit();
    sleep_now();
    // An emit that fails or throws leaves no payload, yet the release must finish. The call above
    // is not wrapped either, so an exception escaping from it would fail the test.
    EXPECT_TRUE(auto_unlocks().empty());
    EXPECT_EQ(live_tap(), nullptr);
    EXPECT_TRUE(standin::assertions().empty());
    EXPECT_TRUE(standin::presented_touchbars().empty());
    EXPECT_EQ(standin::workspace_observers(), 0);
}

INSTANTIATE_TEST_SUITE_P(Emits, SleepWithoutThePage,
                         testing::Values(EmitTrouble{"Refused", false}, EmitTrouble{"Throwing", true}),
                         [](const testing::TestParamInfo<EmitTrouble>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
