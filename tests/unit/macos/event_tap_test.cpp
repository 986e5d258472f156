#include <string>
#include <thread>
#include <vector>

#include "macos/key_stream_wake.h"
#include "tests/unit/macos/macos_fixture.h"

namespace {

using testing_support::MacosTest;

// Every type the callback handles, and the masked-out ones that never reach it.
constexpr CGEventType handled[] = {
    kCGEventLeftMouseDown, kCGEventLeftMouseUp, kCGEventRightMouseDown, kCGEventRightMouseUp,
    kCGEventMouseMoved, kCGEventLeftMouseDragged, kCGEventRightMouseDragged, kCGEventKeyDown,
    kCGEventKeyUp, kCGEventFlagsChanged, CGEventType(14), CGEventType(18), CGEventType(19),
    CGEventType(20), kCGEventScrollWheel, kCGEventOtherMouseDown, kCGEventOtherMouseUp,
    kCGEventOtherMouseDragged, CGEventType(29), CGEventType(30), CGEventType(31), CGEventType(32),
    CGEventType(34)};
// System defined, rotate, begin and end gesture, gesture, magnify, swipe,
// smart magnify, pressure.
constexpr CGEventType gestures[] = {CGEventType(14), CGEventType(18), CGEventType(19), CGEventType(20),
                                    CGEventType(29), CGEventType(30), CGEventType(31), CGEventType(32),
                                    CGEventType(34)};

TEST(EventMask, HoldsExactlyTheHandledTypes) {
    CGEventMask mask = 0;
    for (CGEventType t : handled) mask |= CGEventMask{1} << t;
    EXPECT_EQ(mask, macos::EVENT_MASK);
    EXPECT_EQ(macos::EVENT_MASK, 25473867006ull);
}

class EventTap : public MacosTest {
protected:
    void SetUp() override {
        MacosTest::SetUp();
        // The program adds it at start-up; a fresh system's main run loop has none.
        ASSERT_TRUE(macos::add_key_stream_observer(CFRunLoopGetMain()));
        ASSERT_EQ(macos::lock_input(), "ok");
    }

    // Feeds one step. Hardware: L/R left/right down, l/r up, D/E left/right
    // drag, M move, W scroll, O/o/P other-button down/up/drag, K/k key down/up,
    // F flags changed, G every gesture type; H: the hold ends; U: unlock.
    void step(char c) {
        switch (c) {
        case 'L': return press(kCGEventLeftMouseDown);
        case 'l': return press(kCGEventLeftMouseUp);
        case 'R': return press(kCGEventRightMouseDown);
        case 'r': return press(kCGEventRightMouseUp);
        case 'D': return press(kCGEventLeftMouseDragged);
        case 'E': return press(kCGEventRightMouseDragged);
        case 'M': return press(kCGEventMouseMoved);
        case 'W': return press(kCGEventScrollWheel);
        case 'O': return press(kCGEventOtherMouseDown);
        case 'o': return press(kCGEventOtherMouseUp);
        case 'P': return press(kCGEventOtherMouseDragged);
        case 'K': return press(kCGEventKeyDown, 12);
        case 'k': return press(kCGEventKeyUp, 12);
        case 'F': return press(kCGEventFlagsChanged, 56);
        case 'G':
            for (CGEventType t : gestures) press(t);
            return;
        case 'H': return hold_elapses();
        case 'U': return macos::unlock_input();
        case ' ': return;
        default: ADD_FAILURE() << "unknown step " << c;
        }
    }

    static std::vector<CGEventType> delivered_types() {
        std::vector<CGEventType> out;
        for (const auto& e : standin::delivered()) out.push_back(e.type);
        return out;
    }
};

struct Row {
    const char* name;
    const char* steps;
    std::vector<CGEventType> reach_the_window;
    std::size_t posted;
};

class EventTapStateMachine : public EventTap, public testing::WithParamInterface<Row> {};

TEST_P(EventTapStateMachine, OnlyAHeldPressReachesTheWindow) {
    for (const char* c = GetParam().steps; *c; ++c) step(*c);
    EXPECT_EQ(delivered_types(), GetParam().reach_the_window);
    EXPECT_EQ(standin::posted().size(), GetParam().posted);
    EXPECT_EQ(macos::PRESS_STATE.load(), input::PRESS_IDLE);
    EXPECT_FALSE(macos::SYNTHETIC_FLAG.load());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EventTapStateMachine,
    testing::Values(
        Row{"ShortClickReachesNothing", "L l H", {}, 0},
        Row{"HeldLeftPress", "L H D D l",
            {kCGEventLeftMouseDown, kCGEventLeftMouseDragged, kCGEventLeftMouseDragged, kCGEventLeftMouseUp}, 1},
        Row{"HeldRightPress", "R H E r", {kCGEventRightMouseDown, kCGEventRightMouseDragged, kCGEventRightMouseUp}, 1},
        Row{"OtherButtonDuringAHeldPress", "L R r H l", {kCGEventLeftMouseDown, kCGEventLeftMouseUp}, 1},
        Row{"OtherButtonAfterDelivery", "L H R r D l",
            {kCGEventLeftMouseDown, kCGEventLeftMouseDragged, kCGEventLeftMouseUp}, 1},
        Row{"DragsBeforeDeliveryAreDropped", "L D E H l", {kCGEventLeftMouseDown, kCGEventLeftMouseUp}, 1},
        Row{"EverythingElseDroppedWhileIdle", "M W O o P K k F G", {}, 0},
        Row{"EverythingElseDroppedWhileHeld", "L M W O o P K k F G H l",
            {kCGEventLeftMouseDown, kCGEventLeftMouseUp}, 1},
        Row{"EverythingElseDroppedWhileDelivered", "L H M W O o P K k F G l",
            {kCGEventLeftMouseDown, kCGEventLeftMouseUp}, 1},
        Row{"UnlockWhileThePressThreadSleepsPostsNothing", "L U H", {}, 0},
        Row{"TwoHeldPressesInARow", "L H l R H r",
            {kCGEventLeftMouseDown, kCGEventLeftMouseUp, kCGEventRightMouseDown, kCGEventRightMouseUp}, 2}),
    [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

TEST_F(EventTap, HeldPressIsDeliveredOnceAtItsLocation) {
    const CGPoint where{321.5, 123.25};
    standin::hardware_event(kCGEventLeftMouseDown, 0, where);
    standin::pump();
    EXPECT_EQ(macos::PRESS_STATE.load(), input::PRESS_HELD);
    EXPECT_TRUE(standin::delivered().empty());
    hold_elapses();

    const auto reached = standin::delivered();
    ASSERT_EQ(reached.size(), 1u);
    EXPECT_EQ(reached[0].type, kCGEventLeftMouseDown);
    EXPECT_TRUE(reached[0].synthetic);
    EXPECT_EQ(reached[0].button, kCGMouseButtonLeft);
    EXPECT_EQ(reached[0].location.x, where.x);
    EXPECT_EQ(reached[0].location.y, where.y);
    EXPECT_EQ(macos::PRESS_STATE.load(), input::PRESS_DELIVERED);
    EXPECT_FALSE(macos::SYNTHETIC_FLAG.load()) << "lowered when the copy came through";
    EXPECT_EQ(standin::live_objects("CGEvent"), 0) << "the copy was released";
}

// A device's press that the tap sees after the copy was posted and before the
// copy itself is dropped: only the copy, by its mark, takes the pass.
TEST_F(EventTap, APressBetweenThePostAndTheCopyIsDropped) {
    step('L');
    standin::hardware_event(kCGEventRightMouseDown);  // queued ahead of the copy
    hold_elapses();
    press(kCGEventLeftMouseUp);
    const auto reached = standin::delivered();
    ASSERT_EQ(reached.size(), 2u);
    EXPECT_EQ(reached[0].type, kCGEventLeftMouseDown);
    EXPECT_TRUE(reached[0].synthetic);
    EXPECT_EQ(reached[1].type, kCGEventLeftMouseUp);
    EXPECT_EQ(standin::posted().size(), 1u);
    EXPECT_EQ(macos::press_rule().press_threads(), 0) << "the copy started no hold of its own";
    EXPECT_EQ(macos::PRESS_STATE.load(), input::PRESS_IDLE);
    EXPECT_FALSE(macos::SYNTHETIC_FLAG.load());
}

// The copy is lost on its way: the pass it was to take belongs to it alone,
// so a later press of the device is dropped and starts a hold of its own.
// (The release of the lost press still passes, as the release of a delivered
// one does: an application may see a button go up that it never saw go down.)
TEST_F(EventTap, ALostCopyLetsNoLaterPressThrough) {
    const auto downs = [] {
        int n = 0;
        for (const auto& event : standin::delivered()) n += event.type == kCGEventLeftMouseDown;
        return n;
    };
    step('L');
    standin::lose_next_post();
    hold_elapses();
    step('l');
    ASSERT_EQ(standin::posted().size(), 1u);
    EXPECT_EQ(downs(), 0);

    step('L');
    EXPECT_EQ(downs(), 0) << "a device's press took the lost copy's pass";
    EXPECT_EQ(macos::PRESS_STATE.load(), input::PRESS_HELD) << "it starts a hold of its own";
    step('l');
    EXPECT_EQ(downs(), 0);
}

TEST_F(EventTap, RightCopyCarriesTheRightButton) {
    step('R');
    hold_elapses();
    const auto posted = standin::posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].type, kCGEventRightMouseDown);
    EXPECT_EQ(posted[0].button, kCGMouseButtonRight);
}

TEST_F(EventTap, CopyThatCannotBeMadeLeavesNoRaisedFlag) {
    standin::fail_mouse_event_creation(true);
    step('L');
    hold_elapses();
    EXPECT_TRUE(standin::posted().empty());
    EXPECT_FALSE(macos::SYNTHETIC_FLAG.load());
    step('R');
    EXPECT_TRUE(standin::delivered().empty()) << "a real press must not pass in the copy's place";
}

TEST_F(EventTap, TimeOutReEnablesTheTap) {
    const CFMachPortRef port = live_tap();
    standin::time_out_tap(port);
    standin::pump();
    ASSERT_EQ(standin::taps().size(), 1u);
    EXPECT_TRUE(standin::taps()[0].enabled);
    EXPECT_EQ(standin::taps()[0].enable_calls, 2);
    const auto calls = standin::callback_calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().type, kCGEventTapDisabledByTimeout);
    EXPECT_TRUE(calls.back().passed);
    step('K');
    EXPECT_TRUE(standin::delivered().empty()) << "filtering resumed";
}

// The system does not let the tap be turned on again here: the lock ends
// as a whole rather than leaving keys flowing under a pinned pointer.
TEST_F(EventTap, UserInputDisablingEndsTheLock) {
    standin::disable_tap_by_user_input(live_tap());
    standin::pump();
    EXPECT_EQ(live_tap(), nullptr);
    EXPECT_TRUE(standin::taps().empty()) << "let go of, not turned on again";
    ASSERT_FALSE(standin::callback_calls().empty());
    EXPECT_EQ(standin::callback_calls().back().type, kCGEventTapDisabledByUserInput);
    EXPECT_FALSE(standin::callback_calls().back().passed);
    EXPECT_EQ(runtime->payloads_of("auto-unlock"), std::vector<std::string>{"null"});
    EXPECT_TRUE(standin::pointer().associated);
    EXPECT_EQ(standin::pointer().hide_level, 0);
}

TEST_F(EventTap, TimeOutAfterUnlockLeavesTheTapOff) {
    const CFMachPortRef port = live_tap();
    standin::time_out_tap(port);
    macos::unlock_input();
    standin::pump();
    EXPECT_TRUE(standin::taps().empty());
    EXPECT_TRUE(standin::callback_calls().empty()) << "an invalidated tap hears nothing more";
}

// Unlocked off the main thread, the tap is off at once and let go of there.
TEST_F(EventTap, TimeOutAfterUnlockFromAnotherThreadLeavesTheTapOff) {
    const CFMachPortRef port = live_tap();
    standin::time_out_tap(port);
    std::thread(macos::unlock_input).join();
    standin::pump();
    ASSERT_EQ(standin::taps().size(), 1u);
    EXPECT_FALSE(standin::taps()[0].enabled);
    step('K');
    EXPECT_EQ(standin::delivered().size(), 1u);
    macos::unlock_input();
    EXPECT_TRUE(standin::taps().empty());
}

TEST_F(EventTap, MaskedOutTypesPassUnfiltered) {
    for (CGEventType t : {kCGEventTabletPointer, kCGEventTabletProximity, CGEventType(33)}) press(t);
    EXPECT_EQ(delivered_types(),
              (std::vector<CGEventType>{kCGEventTabletPointer, kCGEventTabletProximity, CGEventType(33)}));
    EXPECT_TRUE(standin::callback_calls().empty());
}

TEST_F(EventTap, UnknownTypesThatReachTheCallbackAreDropped) {
    int dummy = 0;
    for (std::uint32_t t : {0u, 8u, 9u, 13u, 15u, 21u, 23u, 28u, 35u, 100u, 0xFFFFFFF0u}) {
        CGEventRef result = macos::tap_callback(nullptr, CGEventType(t),
                                                reinterpret_cast<CGEventRef>(&dummy), nullptr);
        EXPECT_EQ(result, nullptr) << t;
    }
}

// ---- keys and the diagnostic stream ----

std::vector<std::string> hook_keys(std::size_t n) {
    auto runtime = testing_support::app_runtime();
    EXPECT_TRUE(runtime->wait_for_emitted(n));
    return runtime->payloads_of("hook-key");
}

TEST_F(EventTap, KeyPressAndReleaseGiveTwoRecordsAndReachNothing) {
    press(kCGEventKeyDown, 0);
    press(kCGEventKeyUp, 0);
    EXPECT_EQ(hook_keys(2), (std::vector<std::string>{R"({"vk":0,"down":true})", R"({"vk":0,"down":false})"}));
    EXPECT_TRUE(standin::delivered().empty());
}

TEST_F(EventTap, ModifierPressAndReleaseAreBothDown) {
    press(kCGEventFlagsChanged, 56);
    press(kCGEventFlagsChanged, 56);
    EXPECT_EQ(hook_keys(2), (std::vector<std::string>{R"({"vk":56,"down":true})", R"({"vk":56,"down":true})"}));
    EXPECT_TRUE(standin::delivered().empty());
}

TEST_F(EventTap, KeyCodeKeepsItsLowThirtyTwoBits) {
    press(kCGEventKeyDown, 0x1'0000'0037ll);
    EXPECT_EQ(hook_keys(1), std::vector<std::string>{R"({"vk":55,"down":true})"});
}

TEST_F(EventTap, NoRecordsForOtherEvents) {
    for (const char* c = "L l M W O o P G"; *c; ++c) step(*c);
    press(kCGEventKeyUp, 3);  // a marker: once it is out, anything before it is too
    EXPECT_EQ(hook_keys(1), std::vector<std::string>{R"({"vk":3,"down":false})"});
}

// Keys the tap takes during one pass of the main run loop stay queued, the
// forwarding thread asleep, until the loop is about to sleep; then one wake-up
// hands them all over, in order. A pass without keys wakes nothing.
TEST_F(EventTap, KeysOfOnePassGoOutWithOneWakeBeforeTheLoopSleeps) {
    ASSERT_EQ(standin::main_loop_observers(), 1);
    auto runtime = testing_support::app_runtime();
    const auto limit = std::chrono::steady_clock::now() + testing_support::patience;
    while (!diag::stream().forwarder_sleeping()) {
        ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the forwarding thread never went to sleep";
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const std::uint64_t wakes = diag::stream().wakes();
    const int sleeps = standin::main_loop_sleeps();

    // The tap's callbacks themselves only queue (an event made here has key code 0).
    const CGEventRef key = CGEventCreateMouseEvent(nullptr, kCGEventKeyDown, CGPoint{1, 1}, kCGMouseButtonLeft);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(macos::tap_callback(nullptr, kCGEventKeyDown, key, nullptr), nullptr);
        EXPECT_TRUE(diag::stream().forwarder_sleeping()) << "the callback woke the thread";
    }
    CFRelease(key);
    EXPECT_EQ(diag::stream().wakes(), wakes);

    // The loop's pass: one more key from the hardware, then the loop sleeps.
    standin::hardware_event(kCGEventKeyUp, 4);
    EXPECT_EQ(standin::pump(), 1);
    EXPECT_EQ(standin::main_loop_sleeps(), sleeps + 1);
    EXPECT_EQ(diag::stream().wakes(), wakes + 1) << "one wake-up for the pass";
    EXPECT_EQ(hook_keys(3), (std::vector<std::string>{R"({"vk":0,"down":true})", R"({"vk":0,"down":true})",
                                                      R"({"vk":4,"down":false})"}));
    while (!diag::stream().forwarder_sleeping()) {
        ASSERT_LT(std::chrono::steady_clock::now(), limit);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    EXPECT_EQ(standin::pump(), 0);
    EXPECT_EQ(diag::stream().wakes(), wakes + 1) << "a pass without keys";
}

// The observer stays on the loop for the process's life and runs on every
// pass: a second pass with keys wakes the thread again.
TEST_F(EventTap, EveryPassWithKeysHandsThemOver) {
    press(kCGEventKeyDown, 7);
    EXPECT_EQ(hook_keys(1), std::vector<std::string>{R"({"vk":7,"down":true})"});
    press(kCGEventKeyUp, 7);
    EXPECT_EQ(hook_keys(2), (std::vector<std::string>{R"({"vk":7,"down":true})", R"({"vk":7,"down":false})"}));
    EXPECT_EQ(standin::main_loop_observers(), 1);
}

}  // namespace
