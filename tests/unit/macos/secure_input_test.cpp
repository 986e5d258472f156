// Secure Event Input held by another program (a password field, Terminal's
// Secure Keyboard Entry) keeps every key event from the tap: the lock is not
// taken while it is on, and ends, the page told, once it comes on while locked.
#include <string>
#include <vector>

#include "tests/unit/macos/macos_fixture.h"

namespace {

using testing_support::MacosTest;

class SecureInput : public MacosTest {
protected:
    std::vector<std::string> auto_unlocks() { return runtime->payloads_of("auto-unlock"); }

    static bool keys_reach_the_applications() {
        const std::size_t before = standin::delivered().size();
        press(kCGEventKeyDown, 12);  // Q, as in Command+Q
        press(kCGEventKeyUp, 12);
        return standin::delivered().size() == before + 2;
    }

    static void expect_nothing_held() {
        EXPECT_EQ(live_tap(), nullptr);
        EXPECT_TRUE(standin::taps().empty());
        EXPECT_TRUE(standin::assertions().empty());
        EXPECT_TRUE(standin::pointer().associated);
        EXPECT_EQ(standin::pointer().hide_level, 0);
        EXPECT_TRUE(standin::presented_touchbars().empty());
    }
};

TEST_F(SecureInput, OnAtTheLockRefusesItWithNothingChanged) {
    standin::set_secure_event_input(true);
    const int timers = standin::main_loop_timers();
    EXPECT_EQ(testing_support::lock_command(handle()), "secure_input");
    EXPECT_FALSE(macos::is_locked());
    expect_nothing_held();
    EXPECT_EQ(standin::main_loop_timers(), timers);
    EXPECT_EQ(standin::assertions_created(), 0);
    EXPECT_TRUE(keys_reach_the_applications()) << "nothing was ever in their way";

    // Once the other program lets go, the lock is taken as usual.
    standin::set_secure_event_input(false);
    ASSERT_EQ(testing_support::lock_command(handle()), "ok");
    EXPECT_FALSE(keys_reach_the_applications());
}

TEST_F(SecureInput, ComingOnWhileLockedEndsTheLockAndTellsThePage) {
    ASSERT_EQ(testing_support::lock_command(handle()), "ok");
    EXPECT_FALSE(keys_reach_the_applications());

    standin::set_secure_event_input(true);
    EXPECT_TRUE(keys_reach_the_applications()) << "the system's doing: the tap never sees them";
    standin::fire_timers();

    EXPECT_FALSE(macos::is_locked());
    EXPECT_EQ(auto_unlocks(), std::vector<std::string>{"null"});
    expect_nothing_held();

    // Watched no more: a later turn leaves the page alone.
    standin::set_secure_event_input(false);
    standin::fire_timers();
    standin::set_secure_event_input(true);
    standin::fire_timers();
    EXPECT_EQ(auto_unlocks().size(), 1u);
}

TEST_F(SecureInput, OffWhileLockedTheLockHolds) {
    ASSERT_EQ(testing_support::lock_command(handle()), "ok");
    for (int i = 0; i < 3; ++i) standin::fire_timers();
    EXPECT_TRUE(macos::is_locked());
    EXPECT_TRUE(auto_unlocks().empty());
    EXPECT_FALSE(keys_reach_the_applications());
}

TEST_F(SecureInput, TheWatchGoesWithTheLock) {
    const int timers = standin::main_loop_timers();
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(testing_support::lock_command(handle()), "ok");
        testing_support::unlock_command(handle());
        standin::pump();
    }
    EXPECT_EQ(standin::main_loop_timers(), timers);
    EXPECT_EQ(standin::live_objects("CFRunLoopTimer"), 0);
}

}  // namespace
