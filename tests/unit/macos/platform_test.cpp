// The macOS lock as the program's platform, without driving the system: this
// binary links the frameworks on a Mac and the simulated system elsewhere,
// and runs on both.
#include <gtest/gtest.h>

#include "app/commands.h"
#include "input/lock_answer.h"
#include "macos/input_lock.h"
#include "macos/settings_opener.h"

namespace {

TEST(MacosPlatform, EveryCommandReachesTheMacosLock) {
    const app::Platform platform = app::macos_platform();
    EXPECT_TRUE(platform.lock_input);
    EXPECT_TRUE(platform.unlock_input);
    EXPECT_TRUE(platform.is_locked);
    EXPECT_TRUE(platform.touchbar_blank);
    EXPECT_TRUE(platform.touchbar_restore);
    EXPECT_TRUE(platform.open_accessibility_settings);
    EXPECT_TRUE(platform.open_url);
    EXPECT_TRUE(platform.is_diag_mode);
    EXPECT_FALSE(platform.window_menu) << "the menu lives in the system's menu bar";
}

TEST(MacosPlatform, NothingIsLockedUntilALockIsAskedFor) {
    const app::Platform platform = app::macos_platform();
    EXPECT_FALSE(platform.is_locked());
    platform.unlock_input();  // never fails, also when there is nothing to release
    EXPECT_FALSE(platform.is_locked());
    EXPECT_FALSE(macos::is_locked());
}

TEST(MacosPlatform, AnswersAreTheProgramsOwn) {
    EXPECT_EQ(macos::LOCK_OK, input::LOCK_OK);
    EXPECT_EQ(macos::LOCK_NO_PERMISSION, input::LOCK_NO_PERMISSION);
    EXPECT_EQ(macos::ACCESSIBILITY_PANE.substr(0, 27), "x-apple.systempreferences:c");
}

}  // namespace
