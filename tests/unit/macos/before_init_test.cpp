// The lock before start-up has set the key stream's sender and the
// application handle: nothing may depend on them.
#include <gtest/gtest.h>

#include "diag/key_stream.h"
#include "macos/event_tap.h"
#include "macos/input_lock.h"
#include "macos/shims/shims.h"
#include "tests/macos_standin/simulator.h"

namespace {

// Builds on plain testing::Test and not the shared macOS fixture, which would bring a runtime;
// SetUp asserts that diag::app() is null before it takes the lock.
class BeforeInit : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(diag::app(), nullptr) << "this binary never starts the key stream";
        standin::reset();
        standin::add_hid_service(kHIDPage_GenericDesktop, kHIDUsage_GD_Keyboard);
        ASSERT_EQ(macos::lock_input(), "ok");
    }
    void TearDown() override {
        macos::unlock_input();
        touchbar_restore();
        EXPECT_TRUE(standin::faults().empty());
    }
};

TEST_F(BeforeInit, KeysAreDroppedAndNothingIsOffered) {
    for (CGEventType t : {kCGEventKeyDown, kCGEventKeyUp, kCGEventFlagsChanged}) standin::hardware_event(t, 9);
    standin::pump();
    EXPECT_TRUE(standin::delivered().empty());
    // Three calls show that the callback saw each event, so the empty delivery above means dropped
    // and not lost before the tap.
    EXPECT_EQ(standin::callback_calls().size(), 3u);
    EXPECT_FALSE(diag::offer({9, true})) << "no sender exists yet";
}

TEST_F(BeforeInit, SleepWithoutAnApplicationStillReleasesTheLock) {
    // Blanked by hand because lock_input leaves the Touch Bar alone; without this, the check for
    // no presented bar would pass with nothing to restore.
    touchbar_blank();
    standin::post_workspace_will_sleep();
    standin::pump();
    EXPECT_EQ(macos::TAP_RAW.load(), nullptr);
    EXPECT_TRUE(standin::assertions().empty());
    EXPECT_TRUE(standin::presented_touchbars().empty());
    EXPECT_EQ(standin::workspace_observers(), 0);
}

}  // namespace
