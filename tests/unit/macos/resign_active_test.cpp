// Another app or a system dialog coming to the front while locked: the
// pointer's hiding and disassociation hold only for the frontmost app, and
// the held press's copy would land on that window. The lock ends as a whole,
// the page told, as it does on Linux when the window loses the focus.
#include <string>
#include <vector>

#include "tests/unit/macos/macos_fixture.h"

namespace {

using testing_support::MacosTest;

class ResignActive : public MacosTest {
protected:
    std::vector<std::string> auto_unlocks() { return runtime->payloads_of("auto-unlock"); }
    static void another_app_comes_to_the_front() {
        standin::post_application_did_resign_active();
        standin::pump();
    }
};

TEST_F(ResignActive, WhileLockedEndsTheLockAndTellsThePage) {
    ASSERT_EQ(testing_support::lock_command(handle()), "ok");
    EXPECT_EQ(standin::application_observers(), 1);
    another_app_comes_to_the_front();

    EXPECT_FALSE(macos::is_locked());
    EXPECT_EQ(auto_unlocks(), std::vector<std::string>{"null"});
    EXPECT_TRUE(standin::taps().empty());
    EXPECT_TRUE(standin::assertions().empty());
    EXPECT_TRUE(standin::pointer().associated);
    EXPECT_EQ(standin::pointer().hide_level, 0);
    EXPECT_TRUE(standin::presented_touchbars().empty());
    EXPECT_EQ(standin::application_observers(), 0);
    EXPECT_EQ(standin::live_objects("NSObserverToken"), 0);
}

TEST_F(ResignActive, WhileIdleOrAfterUnlockDoesNothing) {
    another_app_comes_to_the_front();
    ASSERT_EQ(testing_support::lock_command(handle()), "ok");
    testing_support::unlock_command(handle());
    standin::pump();
    EXPECT_EQ(standin::application_observers(), 0);
    another_app_comes_to_the_front();
    EXPECT_TRUE(auto_unlocks().empty());
    EXPECT_FALSE(macos::is_locked());
}

TEST_F(ResignActive, EachLockWatchesOnce) {
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(testing_support::lock_command(handle()), "ok");
        ASSERT_EQ(testing_support::lock_command(handle()), "ok");  // already locked
        EXPECT_EQ(standin::application_observers(), 1);
        another_app_comes_to_the_front();
        EXPECT_FALSE(macos::is_locked());
    }
    EXPECT_EQ(auto_unlocks().size(), 3u);
    EXPECT_EQ(standin::live_objects("NSObserverToken"), 0);
}

}  // namespace
