/*
 * Drives the lock and unlock of input against a simulated macOS and reads back its journal, live
 * objects, taps and pointer. Tests call macos::lock_input and macos::unlock_input for the lock
 * alone, and lock_command and unlock_command where the Touch Bar or the hand-over to the main
 * thread matters. The runtime's main-thread mode decides whether a handed task runs at once, waits
 * for run_queued or is refused. In queue mode the test thread has to run the queue itself, so a
 * waiting lock command must come from another thread. Faults are set before the call that is to
 * meet them.
 */
#include <algorithm>
#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/unit/macos/macos_fixture.h"

namespace {

using testing_support::FakeRuntime;
using testing_support::MacosTest;

const std::string system_sleep = "PreventUserIdleSystemSleep";
const std::string display_sleep = "PreventUserIdleDisplaySleep";

// The journal entries that belong to the given calls, in order.
std::vector<std::string> journal_of(std::initializer_list<std::string_view> prefixes) {
    // Prefixes select entries but do not order them: the result keeps the journal's order, so
    // callers can compare whole sequences across several families of calls.
    std::vector<std::string> out;
    for (const std::string& call : standin::journal())
        for (std::string_view p : prefixes)
            if (call.rfind(p, 0) == 0) {
                out.push_back(call);
                // One match is enough; with overlapping prefixes such as "CGEventTap" and
                // "CGEventTapCreate" an entry would otherwise be listed twice.
                break;
            }
    return out;
}

std::vector<std::string> assertion_types() {
    std::vector<std::string> types;
    for (const auto& a : standin::assertions()) types.push_back(a.type);
    // Sorting makes the result independent of the order of creation: the display type comes before
    // the system type, although the lock creates them the other way round.
    std::sort(types.begin(), types.end());
    return types;
}

using LockController = MacosTest;

TEST_F(LockController, LockEngagesTheWholeLockedState) {
    // The lock writes a key mapping only to a keyboard that exists, so one is added first; its id
    // is used below to read the property back.
    const int keyboard = standin::add_hid_service(kHIDPage_GenericDesktop, kHIDUsage_GD_Keyboard);
    ASSERT_EQ(macos::lock_input(), "ok");

    const auto taps = standin::taps();
    ASSERT_EQ(taps.size(), 1u);
    const standin::TapInfo& tap = taps[0];
    EXPECT_EQ(tap.location, kCGHIDEventTap);
    EXPECT_EQ(tap.placement, kCGHeadInsertEventTap);
    EXPECT_EQ(tap.options, kCGEventTapOptionDefault);
    // Bit n admits event type n. The last three digits, CFE, set bits 1 to 7 (left and right
    // buttons, move, drags) and 10 and 11 (key down and up). A type without its bit passes by the
    // callback entirely.
    EXPECT_EQ(tap.mask, 0x5EE5C5CFEull);
    EXPECT_EQ(tap.callback, &macos::tap_callback);
    // The callback is given no context, so what it needs has to be in globals such as
    // macos::PRESS_STATE.
    EXPECT_EQ(tap.user_info, nullptr);
    EXPECT_TRUE(tap.enabled);
    EXPECT_TRUE(tap.on_main_run_loop);
    // A source in the default mode alone would go unserved while the run loop is in another mode,
    // such as during menu tracking, and events would wait for the tap.
    EXPECT_TRUE(tap.common_modes);
    EXPECT_EQ(live_tap(), tap.port);

    const auto pointer = standin::pointer();
    // Half of 1440 and half of 900, the same point that the 1440 by 900 row of PointerCentre
    // expects.
    EXPECT_EQ(pointer.position.x, 720.0);
    EXPECT_EQ(pointer.position.y, 450.0);
    EXPECT_FALSE(pointer.associated);
    EXPECT_EQ(pointer.hide_level, 1);

    const auto held = standin::assertions();
    ASSERT_EQ(held.size(), 2u);
    for (const auto& a : held) {
        EXPECT_EQ(a.level, 255u);
        EXPECT_EQ(a.name, "Quorvelin is active");
    }
    EXPECT_EQ(assertion_types(), (std::vector<std::string>{display_sleep, system_sleep}));
    EXPECT_TRUE(standin::hid_property(keyboard, "UserKeyMapping").has_value());
    // One here against two observer tokens below: the token for another app coming to the front is
    // not counted among the workspace's observers.
    EXPECT_EQ(standin::workspace_observers(), 1);
    EXPECT_TRUE(standin::touchbar_calls().empty()) << "the Touch Bar is the lock task's business";

    // All the lock keeps is the tap's port, its source (held by the run loop),
    // the observers' tokens (sleep, another app in front), for Caps Lock the
    // keyboard's own mapping (an empty array, under its name in a dictionary)
    // and the timer that looks for keyboards that come while locked; and the
    // timer that asks whether another program took Secure Event Input.
    EXPECT_EQ(standin::live_objects(),
              (std::map<std::string, int>{{"CFMachPort", 1},
                                          {"CFRunLoopSource", 1},
                                          {"NSObserverToken", 2},
                                          {"CFDictionary", 1},
                                          {"CFString", 1},
                                          {"CFArray", 1},
                                          {"CFRunLoopTimer", 2}}));
    // Because the source retains the port as well, giving up the program's reference alone would
    // not free it; the unlock has to let go of the source too.
    EXPECT_EQ(standin::retain_count(standin::taps()[0].port), 2) << "the program's and the source's";
}

TEST_F(LockController, LockFollowsItsOrder) {
    standin::add_hid_service(kHIDPage_GenericDesktop, kHIDUsage_GD_Keyboard);
    // Goes through the command and not lock_input, since the last two entries come from the lock
    // task and would be absent otherwise.
    ASSERT_EQ(testing_support::lock_command(handle()), "ok");
    // The tap comes first because it is the step the system may refuse: at that point no mapping,
    // pointer state or assertion exists that would need undoing. RefusedTapChangesNothing relies
    // on this order.
    EXPECT_EQ(standin::journal(),
              (std::vector<std::string>{
                  "CGEventTapCreate(HID)",
                  "CFMachPortCreateRunLoopSource",
                  "CFRunLoopAddSource(main)",
                  "CGEventTapEnable(true)",
                  "IOHIDServiceClientSetProperty(UserKeyMapping)",
                  "CGWarpMouseCursorPosition",
                  "CGAssociateMouseAndMouseCursorPosition(false)",
                  "CGDisplayHideCursor",
                  "IOPMAssertionCreateWithName(" + system_sleep + ")",
                  "IOPMAssertionCreateWithName(" + display_sleep + ")",
                  "addObserverForName:object:queue:usingBlock:",  // will sleep
                  "addObserverForName:object:queue:usingBlock:",  // resigned active
                  // The lock task's, after the lock: the empty bar without its close box.
                  "DFRSystemModalShowsCloseBoxWhenFrontMost(NO)",
                  "presentSystemModalTouchBar:placement:systemTrayItemIdentifier:",
              }));
}

TEST_F(LockController, UnlockFollowsItsOrder) {
    standin::add_hid_service(kHIDPage_GenericDesktop, kHIDUsage_GD_Keyboard);
    runtime->set_main_thread(FakeRuntime::MainThread::queue);
    // Locked in single steps because lock_command waits for its task on the main thread; in queue
    // mode, called from this thread, it would wait for a queue that nobody runs.
    ASSERT_EQ(macos::lock_input(), "ok");
    touchbar_blank();
    // Marks where the lock's entries end, so that the comparison below covers the unlock alone.
    const std::size_t before = standin::journal().size();
    testing_support::unlock_command(handle());
    EXPECT_EQ(runtime->run_queued(), 1);
    const auto all = standin::journal();
    // Turning the tap off comes first, so input flows again before the rest is undone. The Touch
    // Bar comes last because its restore waits in the queue until run_queued.
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()),
              (std::vector<std::string>{
                  "CGEventTapEnable(false)",
                  "CFRunLoopRemoveSource(main)",
                  "CFMachPortInvalidate",
                  "IOHIDServiceClientSetProperty(UserKeyMapping)",
                  "CGAssociateMouseAndMouseCursorPosition(true)",
                  "CGDisplayShowCursor",
                  "removeObserver:",
                  "removeObserver:",
                  "IOPMAssertionRelease(" + system_sleep + ")",
                  "IOPMAssertionRelease(" + display_sleep + ")",
                  "dismissSystemModalTouchBar:",
              }));
}

// The size of the main display and the point where the pointer must land, in fractional
// coordinates.
struct DisplayCase {
    std::size_t width, height;
    double x, y;
};

class PointerCentre : public MacosTest, public testing::WithParamInterface<DisplayCase> {};

TEST_P(PointerCentre, PointerGoesToTheMiddleOfTheMainDisplay) {
    standin::set_main_display(GetParam().width, GetParam().height);
    ASSERT_EQ(macos::lock_input(), "ok");
    EXPECT_EQ(standin::pointer().position.x, GetParam().x);
    EXPECT_EQ(standin::pointer().position.y, GetParam().y);
}

// Odd sizes guard against integer division: 1441 / 2 has to give 720.5 and not 720, and a 1 by 1
// display 0.5 and not 0.
INSTANTIATE_TEST_SUITE_P(Displays, PointerCentre,
                         testing::Values(DisplayCase{1441, 901, 720.5, 450.5},
                                         DisplayCase{1440, 900, 720.0, 450.0},
                                         DisplayCase{3024, 1964, 1512.0, 982.0},
                                         DisplayCase{1, 1, 0.5, 0.5}));

// The pointer goes where the window is, so that the held press's copy lands
// in the page: a second display has its own place in global coordinates.
struct WindowScreen {
    const char* name;
    CGRect other;       // a second display
    int window_on;      // 0 none, 1 the main display, 2 the second, 3 one that is gone
    CGPoint expected;
};

class PointerOnTheWindowsScreen : public MacosTest, public testing::WithParamInterface<WindowScreen> {};

TEST_P(PointerOnTheWindowsScreen, PinnedAtItsCentreAndThePressLandsThere) {
    standin::set_main_display(1440, 900);
    const CGDirectDisplayID second = standin::add_display(GetParam().other);
    // Indexed by window_on: 0 gives the id 0 for no window, 3 gives 99, an id that belongs to
    // neither display.
    const CGDirectDisplayID ids[] = {0, CGMainDisplayID(), second, 99};
    standin::set_window_display(ids[GetParam().window_on]);
    ASSERT_EQ(macos::lock_input(), "ok");
    EXPECT_EQ(standin::pointer().position.x, GetParam().expected.x);
    EXPECT_EQ(standin::pointer().position.y, GetParam().expected.y);

    // No location is given with the press, so the place of the delivered copy depends on where the
    // lock put the pointer.
    press(kCGEventLeftMouseDown);
    hold_elapses();
    const auto reached = standin::delivered();
    ASSERT_EQ(reached.size(), 1u);
    EXPECT_EQ(reached[0].location.x, GetParam().expected.x);
    EXPECT_EQ(reached[0].location.y, GetParam().expected.y);
}

// The centre is the display's origin plus half its size: 1440 + 1920 / 2 = 2400 and 1080 / 2 =
// 540; above on the left, -1280 + 640 = -640 and -1024 + 512 = -512. With no window, or on a
// display that is gone, the main display's centre is used.
INSTANTIATE_TEST_SUITE_P(
    Screens, PointerOnTheWindowsScreen,
    testing::Values(WindowScreen{"MainDisplay", {{1440, 0}, {1920, 1080}}, 1, {720, 450}},
                    WindowScreen{"SecondOnTheRight", {{1440, 0}, {1920, 1080}}, 2, {2400, 540}},
                    WindowScreen{"SecondAboveOnTheLeft", {{-1280, -1024}, {1280, 1024}}, 2, {-640, -512}},
                    WindowScreen{"NoWindowYet", {{1440, 0}, {1920, 1080}}, 0, {720, 450}},
                    WindowScreen{"DisplayGone", {{1440, 0}, {1920, 1080}}, 3, {720, 450}}),
    [](const testing::TestParamInfo<WindowScreen>& info) { return std::string(info.param.name); });

TEST_F(LockController, PointerStaysPinnedWhileLockedAndMovesFromThereAfter) {
    standin::set_main_display(1441, 901);
    ASSERT_EQ(macos::lock_input(), "ok");
    // While the mouse is dissociated from the pointer this movement has no effect. After the
    // unlock, a movement of 10 and 20 counts from the pinned point: 720.5 + 10 = 730.5 and 450.5 +
    // 20 = 470.5.
    standin::move_mouse(300, -200);
    standin::pump();
    EXPECT_EQ(standin::pointer().position.x, 720.5);
    EXPECT_EQ(standin::pointer().position.y, 450.5);
    macos::unlock_input();
    EXPECT_EQ(standin::pointer().position.x, 720.5) << "unlock does not move the pointer back";
    standin::move_mouse(10, 20);
    EXPECT_EQ(standin::pointer().position.x, 730.5);
    EXPECT_EQ(standin::pointer().position.y, 470.5);
}

TEST_F(LockController, RefusedTapChangesNothing) {
    const int keyboard = standin::add_hid_service(kHIDPage_GenericDesktop, kHIDUsage_GD_Keyboard);
    standin::set_accessibility_permission(false);
    // Taken before the attempt, so the position can be compared with the real starting point and
    // not with an assumed one.
    const auto pointer_before = standin::pointer();

    EXPECT_EQ(testing_support::lock_command(handle()), "no_permission");

    EXPECT_TRUE(standin::taps().empty());
    EXPECT_EQ(live_tap(), nullptr);
    const auto pointer = standin::pointer();
    EXPECT_EQ(pointer.position.x, pointer_before.position.x);
    // The counters cannot be negative, so a sum of zero means that none of the three calls was
    // made, not even one that was undone afterwards.
    EXPECT_EQ(pointer.warp_calls + pointer.hide_calls + pointer.associate_calls, 0);
    EXPECT_TRUE(standin::assertions().empty());
    // Counts writes and not the mapping's content, since writing back an identical mapping would
    // also be a change the refused lock must not make.
    EXPECT_EQ(standin::hid_set_calls(keyboard), 0);
    EXPECT_EQ(standin::workspace_observers(), 0);
    EXPECT_TRUE(standin::touchbar_calls().empty());
    EXPECT_EQ(standin::journal(), (std::vector<std::string>{"CGEventTapCreate(HID)", "CGEventTapCreate(session)"}))
        << "both places asked for, nothing else done";

    // Each later lock tries again from the start.
    standin::set_accessibility_permission(true);
    EXPECT_EQ(testing_support::lock_command(handle()), "ok");
    EXPECT_EQ(standin::taps().size(), 1u);
}

// A run of refusals starts after a lock that was given.
TEST_F(LockController, RefusalsInARowAskTheSystemToPromptOnce) {
    // A granted lock ends any earlier run of refusals, so the first refusal below is the start of
    // a new run and must prompt.
    ASSERT_EQ(testing_support::lock_command(handle()), "ok");
    testing_support::unlock_command(handle());
    standin::set_accessibility_permission(false);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(testing_support::lock_command(handle()), "no_permission");
    EXPECT_EQ(standin::permission_prompts(), 1) << "not again at each return of the window to the front";

    standin::set_accessibility_permission(true);
    // This success ends the first run of three refusals; the single refusal after it starts a
    // second run, which brings the total of prompts to two.
    ASSERT_EQ(testing_support::lock_command(handle()), "ok");
    testing_support::unlock_command(handle());
    standin::set_accessibility_permission(false);  // taken back in the settings
    EXPECT_EQ(testing_support::lock_command(handle()), "no_permission");
    EXPECT_EQ(standin::permission_prompts(), 2);
    EXPECT_EQ(standin::live_objects("CFDictionary"), 0) << "the options were released";
}

// The tap is live from its creation: without a run-loop source nothing would
// service it, and the system would hold every event for it.
TEST_F(LockController, MissingRunLoopSourceIsNoPermissionAndTheTapIsTurnedOffAndReleased) {
    standin::fail_run_loop_source(true);
    bool enabled_when_made = false;
    // The hook looks at the tap just before it is turned off. Checking after lock_input would be
    // too late, as the tap is gone by then and its state at creation could no longer be seen.
    standin::before_next_tap_enable(false, [&] { enabled_when_made = standin::taps().at(0).enabled; });
    EXPECT_EQ(macos::lock_input(), "no_permission");
    EXPECT_TRUE(enabled_when_made);
    // No entry for adding or removing a source: none was made, so the clean-up consists of turning
    // the tap off and invalidating its port.
    EXPECT_EQ(journal_of({"CGEventTap", "CFMachPort", "CFRunLoop"}),
              (std::vector<std::string>{"CGEventTapCreate(HID)", "CFMachPortCreateRunLoopSource",
                                        "CGEventTapEnable(false)", "CFMachPortInvalidate"}));
    EXPECT_TRUE(standin::taps().empty());
    EXPECT_EQ(standin::live_objects(), (std::map<std::string, int>{}));
    EXPECT_EQ(live_tap(), nullptr);
    EXPECT_TRUE(standin::assertions().empty());
    EXPECT_EQ(standin::pointer().hide_calls, 0);
    // A tap left in place would swallow this key or hold it up; its arrival shows that the failed
    // lock let go of the event stream.
    press(kCGEventKeyDown, 3);
    EXPECT_EQ(standin::delivered().size(), 1u) << "events flow, held up by nothing";

    standin::fail_run_loop_source(false);
    // The failed attempt must not count as a lock in force, or this call would answer "ok" without
    // making a tap.
    EXPECT_EQ(macos::lock_input(), "ok");
    EXPECT_EQ(standin::taps().size(), 1u);
}

// Where the tap may be placed: at the HID level when the system allows it,
// else in the session; either way keys are swallowed and the held press's
// copy, posted at the HID level, comes through.
struct TapPlace {
    const char* name;
    bool hid_for_root_only;
    CGEventTapLocation expected;
};

class TapLocation : public MacosTest, public testing::WithParamInterface<TapPlace> {};

TEST_P(TapLocation, LockHoldsAndTheHeldPressComesThrough) {
    // Has to be set before the lock, which picks the place when it creates the tap: a refusal at
    // the HID level makes it ask for the session.
    standin::set_hid_taps_for_root_only(GetParam().hid_for_root_only);
    ASSERT_EQ(testing_support::lock_command(handle()), "ok");
    const auto taps = standin::taps();
    ASSERT_EQ(taps.size(), 1u) << "one tap, not one per place asked";
    EXPECT_EQ(taps[0].location, GetParam().expected);
    EXPECT_EQ(taps[0].port, live_tap());

    // The key must be swallowed at either place, and the press must be held back until the hold
    // ends; the one event that arrives later is then the copy alone.
    press(kCGEventKeyDown, 12);
    press(kCGEventLeftMouseDown);
    EXPECT_TRUE(standin::delivered().empty());
    hold_elapses();
    const auto reached = standin::delivered();
    ASSERT_EQ(reached.size(), 1u);
    EXPECT_EQ(reached[0].type, kCGEventLeftMouseDown);
    EXPECT_TRUE(reached[0].synthetic);
}

INSTANTIATE_TEST_SUITE_P(Places, TapLocation,
                         testing::Values(TapPlace{"HidLevel", false, kCGHIDEventTap},
                                         TapPlace{"SessionWhenHidIsForRootOnly", true, kCGSessionEventTap}),
                         [](const testing::TestParamInfo<TapPlace>& info) { return std::string(info.param.name); });

TEST_F(LockController, LockTwiceChangesNothingButBlanksTheTouchBarAgain) {
    EXPECT_EQ(testing_support::lock_command(handle()), "ok");
    EXPECT_EQ(testing_support::lock_command(handle()), "ok");
    EXPECT_EQ(standin::taps().size(), 1u);
    // Two is one assertion for each sleep type, both from the first lock; a second lock that did
    // its work again would make it four, and would hide the pointer twice, needing two shows to
    // undo.
    EXPECT_EQ(standin::assertions_created(), 2);
    EXPECT_EQ(standin::pointer().hide_calls, 1);
    EXPECT_EQ(standin::pointer().warp_calls, 1);
    EXPECT_EQ(standin::workspace_observers(), 1);
    const auto calls = standin::touchbar_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].selector, calls[1].selector);
    // Each blanking presents a new bar object through the same selector, so a repeated lock covers
    // the Touch Bar again even if the first bar is no longer in front.
    EXPECT_NE(calls[0].bar, calls[1].bar);
}

// Nothing of ours is in force, so every keyboard's mapping is the user's.
TEST_F(LockController, UnlockWithoutLockReleasesNothingLeavesTheMappingAndShowsThePointer) {
    const int keyboard = standin::add_hid_service(kHIDPage_GenericDesktop, kHIDUsage_GD_Keyboard);
    // The restore runs within the command, so the empty list of Touch Bar calls below shows that
    // it does nothing when no bar was presented.
    runtime->set_main_thread(FakeRuntime::MainThread::run_now);
    testing_support::unlock_command(handle());

    // No value at all, as opposed to an empty mapping, shows that the property was left untouched.
    EXPECT_FALSE(standin::hid_property(keyboard, "UserKeyMapping"));
    EXPECT_EQ(standin::hid_set_calls(keyboard), 0);
    const auto pointer = standin::pointer();
    EXPECT_TRUE(pointer.associated);
    // The pointer is shown even though nothing hid it, so an unlock is a way back to a visible
    // pointer whatever came before; the hide level stays at 0.
    EXPECT_EQ(pointer.show_calls, 1);
    EXPECT_EQ(pointer.hide_level, 0);
    EXPECT_EQ(standin::assertions_released(), 0);
    EXPECT_TRUE(standin::touchbar_calls().empty());
    EXPECT_EQ(runtime->handed(), 1) << "touchbar_restore is still handed to the main thread";
}

TEST_F(LockController, LockUnlockLockGivesANewWorkingTap) {
    ASSERT_EQ(macos::lock_input(), "ok");
    macos::unlock_input();
    EXPECT_EQ(live_tap(), nullptr);
    ASSERT_EQ(macos::lock_input(), "ok");
    // Two creations are one per lock, as the HID level is granted at the first request; a refusal
    // there would add a session entry.
    EXPECT_EQ(journal_of({"CGEventTapCreate"}).size(), 2u);

    // The earlier tap is gone (its memory may well hold the new one).
    const auto taps = standin::taps();
    ASSERT_EQ(taps.size(), 1u);
    EXPECT_EQ(taps[0].port, live_tap());
    EXPECT_TRUE(taps[0].enabled);

    press(kCGEventKeyDown, 4);
    press(kCGEventLeftMouseDown);
    EXPECT_TRUE(standin::delivered().empty());
    // Two and not four: the first lock's pair was released by the unlock between them.
    EXPECT_EQ(standin::assertions().size(), 2u);
}

// The parameter is the assertion type that the system refuses to create; the test works out the
// other one from it.
class FailedAssertion : public MacosTest, public testing::WithParamInterface<std::string> {};

TEST_P(FailedAssertion, LockStillEngagesAndUnlockReleasesOnlyTheOther) {
    const std::string failing = GetParam();
    const std::string other = failing == system_sleep ? display_sleep : system_sleep;
    standin::fail_assertion_type(failing);

    // A refused sleep assertion does not fail the lock, unlike a refused tap: input is still
    // blocked, only one kind of sleep is no longer held off.
    EXPECT_EQ(testing_support::lock_command(handle()), "ok");
    EXPECT_EQ(assertion_types(), std::vector<std::string>{other});
    EXPECT_NE(live_tap(), nullptr);

    macos::unlock_input();
    // The journal shows releases that were attempted, so a release for the assertion that was not
    // created would appear here as a second entry.
    EXPECT_EQ(journal_of({"IOPMAssertionRelease"}),
              std::vector<std::string>{"IOPMAssertionRelease(" + other + ")"});
    EXPECT_TRUE(standin::assertions().empty());
}

INSTANTIATE_TEST_SUITE_P(Types, FailedAssertion, testing::Values(system_sleep, display_sleep));

TEST_F(LockController, UnlockLeavesNothingBehind) {
    const int keyboard = standin::add_hid_service(kHIDPage_GenericDesktop, kHIDUsage_GD_Keyboard);
    ASSERT_EQ(testing_support::lock_command(handle()), "ok");
    testing_support::unlock_command(handle());

    EXPECT_EQ(live_tap(), nullptr);
    EXPECT_TRUE(standin::taps().empty()) << "the tap was invalidated, unscheduled and released";
    EXPECT_TRUE(standin::assertions().empty());
    // The property is present but empty: the unlock writes the user's earlier, empty mapping back
    // and does not remove the property. Reading it through the arrow relies on the lock having
    // written it.
    EXPECT_TRUE(standin::hid_property(keyboard, "UserKeyMapping")->items.empty());
    EXPECT_TRUE(standin::pointer().associated);
    EXPECT_EQ(standin::pointer().hide_level, 0);
    EXPECT_EQ(standin::workspace_observers(), 0);
    EXPECT_TRUE(standin::presented_touchbars().empty());
    EXPECT_EQ(macos::PRESS_STATE.load(), input::PRESS_IDLE);
    EXPECT_FALSE(macos::SYNTHETIC_FLAG.load());
    // An empty map means that no counted kind of object is left, including the ones the lock
    // created only for its own bookkeeping, such as timers and the saved mapping.
    EXPECT_EQ(standin::live_objects(), (std::map<std::string, int>{}));

    press(kCGEventKeyDown, 7);
    EXPECT_EQ(standin::delivered().size(), 1u) << "events flow again";
}

// Each cycle makes a tap and a source; none of them outlives its unlock, on
// the main thread or off it.
TEST_F(LockController, AHundredLockCyclesHoldWhatOneDoes) {
    ASSERT_EQ(testing_support::lock_command(handle()), "ok");
    // The baseline is one lock in force. Comparing with it after each new lock exposes a single
    // leaked object in the very first cycle, with no tolerance for slow growth.
    const auto held_by_one = standin::live_objects();
    for (int cycle = 0; cycle < 100; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        if (cycle % 2) {
            testing_support::unlock_command(handle());
        } else {
            // The command's steps with unlock_input on another thread: the
            // tap is let go of by the next lock, on the main thread.
            std::thread(macos::unlock_input).join();
            // The restore stays on this thread, which plays the main thread; only unlock_input is
            // moved away.
            touchbar_restore();
        }
        // Cycle 0 unlocks off the main thread and leaves one tap, turned off but still present;
        // cycle 1 unlocks through the command and leaves none. The lock that follows must end with
        // exactly one in both cases.
        ASSERT_EQ(standin::taps().size(), cycle % 2 ? 0u : 1u);
        ASSERT_EQ(testing_support::lock_command(handle()), "ok");
        ASSERT_EQ(standin::taps().size(), 1u);
        ASSERT_TRUE(standin::taps()[0].on_main_run_loop);
        ASSERT_EQ(standin::live_objects(), held_by_one);
    }
    press(kCGEventKeyDown, 5);
    EXPECT_TRUE(standin::delivered().empty()) << "the last lock still filters";
    testing_support::unlock_command(handle());
    EXPECT_TRUE(standin::taps().empty());
    EXPECT_EQ(standin::live_objects(), (std::map<std::string, int>{}));
}

// ---- the command steps ----

TEST_F(LockController, LockCommandAnswersNoPermissionWhenTheTaskCannotBeHandedOver) {
    // The runtime turns the task down, so the command has to answer by itself and must not wait
    // for a result that will not come.
    runtime->set_main_thread(FakeRuntime::MainThread::refuse);
    EXPECT_EQ(testing_support::lock_command(handle()), "no_permission");
    EXPECT_TRUE(standin::journal().empty()) << "lock_input never ran";
}

TEST_F(LockController, LockCommandWithoutAnApplicationAnswersNoPermission) {
    EXPECT_EQ(testing_support::lock_command(shell::AppHandle()), "no_permission");
    EXPECT_TRUE(standin::taps().empty());
}

// From another thread the command waits for the main thread, which runs
// lock_input and the Touch Bar there.
TEST_F(LockController, LockCommandFromAnotherThreadWaitsForTheMainThread) {
    runtime->set_main_thread(FakeRuntime::MainThread::queue);
    std::atomic<bool> answered{false};
    std::string answer;
    // The answer is a plain string: it is written before the thread ends and read only after join,
    // which orders the two. Only the flag is read while the thread runs, so only it is atomic.
    std::thread command([&] {
        answer = testing_support::lock_command(handle());
        answered = true;
    });
    ASSERT_TRUE(runtime->wait_for_queued(1));
    // Not a matter of timing: the task is still queued and only this thread runs the queue, so the
    // command cannot have answered yet.
    EXPECT_FALSE(answered.load());
    EXPECT_TRUE(standin::taps().empty());
    EXPECT_EQ(runtime->run_queued(), 1);  // this thread is the simulated main thread
    command.join();
    EXPECT_EQ(answer, "ok");
    EXPECT_EQ(standin::taps().size(), 1u);
    EXPECT_TRUE(standin::taps()[0].on_main_run_loop);
    EXPECT_EQ(standin::presented_touchbars().size(), 1u);
}

TEST_F(LockController, RefusedLockDoesNotBlankTheTouchBar) {
    standin::set_accessibility_permission(false);
    EXPECT_EQ(testing_support::lock_command(handle()), "no_permission");
    EXPECT_TRUE(standin::touchbar_calls().empty());
}

TEST_F(LockController, UnlockCommandReleasesAtOnceAndRestoresTheTouchBarOnTheMainThread) {
    ASSERT_EQ(testing_support::lock_command(handle()), "ok");
    // Set only after the lock, because lock_command on this thread would wait for a queued task
    // that this thread is not free to run.
    runtime->set_main_thread(FakeRuntime::MainThread::queue);
    testing_support::unlock_command(handle());
    EXPECT_EQ(live_tap(), nullptr);
    EXPECT_TRUE(standin::assertions().empty());
    // The tap and the assertions are already gone here, while the bar is still presented: the
    // command does not wait for the restore it handed over.
    EXPECT_EQ(standin::presented_touchbars().size(), 1u) << "not restored before the main thread runs it";
    EXPECT_EQ(runtime->run_queued(), 1);
    EXPECT_TRUE(standin::presented_touchbars().empty());
}

TEST_F(LockController, UnlockCommandStillUnlocksWhenTheRestoreCannotBeHandedOver) {
    ASSERT_EQ(testing_support::lock_command(handle()), "ok");
    // Refusing starts after the lock, which needs the hand-over itself and would otherwise answer
    // "no_permission".
    runtime->set_main_thread(FakeRuntime::MainThread::refuse);
    testing_support::unlock_command(handle());
    EXPECT_EQ(live_tap(), nullptr);
    EXPECT_EQ(standin::presented_touchbars().size(), 1u) << "the Touch Bar stays blank";
}

using LockControllerDeathTest = MacosTest;

// The suite's name ends in DeathTest, which makes GoogleTest run it ahead of the other suites.
TEST_F(LockControllerDeathTest, ConstantStringThatCannotBeMadeIsFatal) {
    // In this style the child process runs the test binary again up to the death statement and
    // does not carry on from a bare fork, which is unreliable once other threads exist. The fault
    // set below is therefore set in the child too.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    standin::fail_string_creation(true);
    EXPECT_DEATH(macos::lock_input(), "out of memory");
}

}  // namespace
