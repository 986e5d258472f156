// Without an X11 display there is no lock to be had, and nothing to release.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <cstdlib>

#include "linux/input_lock.h"

namespace {

TEST(NoDisplay, TheLockIsRefusedAndNothingIsHeld) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    ASSERT_FALSE(gtk_init_check(nullptr, nullptr));
    EXPECT_EQ(linux_lock::lock_input(), linux_lock::LOCK_NO_PERMISSION);
    EXPECT_FALSE(linux_lock::is_locked());
    EXPECT_FALSE(linux_lock::FILTERING.load());
    linux_lock::unlock_input();
    EXPECT_FALSE(linux_lock::is_locked());
}

}  // namespace
