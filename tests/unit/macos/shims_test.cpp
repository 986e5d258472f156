/*
 * Runs the Touch Bar and Caps Lock functions against a simulated system, `standin`, which records
 * calls, counts live objects and can be told to refuse or lack things. The Touch Bar tests blank
 * and restore, then read the recorded selectors, the bars still shown and their reference counts.
 * The Caps Lock tests build a set of simulated HID services, disable, sometimes fire the timers,
 * then enable, and compare each keyboard's `UserKeyMapping` with its value before. The own
 * mappings are also kept in a file while ours is applied, so two tests let a child process die in
 * between and restore from that file.
 */
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/unit/macos/macos_fixture.h"

namespace {

using standin::HidValue;
using testing_support::MacosTest;

// ---- Touch Bar ----

struct OsCase {
    int major, minor;
    const char* present;
    const char* dismiss;
};

// The version is set before blanking, because it decides which pair of selectors is expected.
class TouchBarShim : public MacosTest, public testing::WithParamInterface<OsCase> {};

TEST_P(TouchBarShim, BlankThenRestoreUsesTheNamesOfTheSystem) {
    standin::set_os_version(GetParam().major, GetParam().minor);
    touchbar_blank();
    auto calls = standin::touchbar_calls();
    ASSERT_EQ(calls.size(), 1u);
    // Kept as an identity to compare with later. The restore below frees the bar, so from then on
    // the pointer may only be compared, not followed.
    const void* bar = calls[0].bar;
    EXPECT_EQ(calls[0].selector, GetParam().present);
    EXPECT_EQ(calls[0].placement, 1);
    EXPECT_EQ(calls[0].tray_item, nullptr);
    EXPECT_EQ(standin::touchbar_item_count(bar), std::optional<std::size_t>(0)) << "an empty bar";
    EXPECT_EQ(standin::presented_touchbars(), std::vector<const void*>{bar});

    touchbar_restore();
    // The record is cumulative: the present call stays at index 0 and the dismiss call is expected
    // at index 1.
    calls = standin::touchbar_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].selector, GetParam().dismiss);
    EXPECT_EQ(calls[1].bar, bar);
    EXPECT_TRUE(standin::presented_touchbars().empty());
    // Comparing the whole map with an empty one also catches a leaked object of a type this test
    // does not name.
    EXPECT_EQ(standin::live_objects(), (std::map<std::string, int>{})) << "bar and item list released";

    touchbar_restore();  // the slot is empty again
    EXPECT_EQ(standin::touchbar_calls().size(), 2u);
}

// 10.13 and 10.14 lie on either side of the change from the FunctionBar names to the TouchBar
// names. 13.6 is there because its minor number is below 14: a choice made on the minor number
// alone would give it the older names.
INSTANTIATE_TEST_SUITE_P(
    Versions, TouchBarShim,
    testing::Values(
        OsCase{10, 13, "presentSystemModalFunctionBar:placement:systemTrayItemIdentifier:",
               "dismissSystemModalFunctionBar:"},
        OsCase{10, 14, "presentSystemModalTouchBar:placement:systemTrayItemIdentifier:",
               "dismissSystemModalTouchBar:"},
        OsCase{13, 6, "presentSystemModalTouchBar:placement:systemTrayItemIdentifier:",
               "dismissSystemModalTouchBar:"}),
    [](const testing::TestParamInfo<OsCase>& info) {
        // Test names may hold only letters, digits and underscores, so 10.13 becomes `macOS10_13`.
        return "macOS" + std::to_string(info.param.major) + "_" + std::to_string(info.param.minor);
    });

using TouchBar = MacosTest;

// The empty bar is shown without the close box that the system may give a
// system-modal bar, which a wipe would tap away: the call that says so is
// made before the bar is presented.
TEST_F(TouchBar, BlankBarHasNoCloseBox) {
    touchbar_blank();
    EXPECT_EQ(standin::close_box_settings(), std::vector<bool>{false});
    // One copy of the journal serves both searches, since iterators can be compared only within
    // the same container.
    const auto journal = standin::journal();
    const auto close_box = std::find(journal.begin(), journal.end(), "DFRSystemModalShowsCloseBoxWhenFrontMost(NO)");
    const auto present =
        std::find(journal.begin(), journal.end(), "presentSystemModalTouchBar:placement:systemTrayItemIdentifier:");
    ASSERT_NE(close_box, journal.end());
    // Needed before the comparison: a present call that was not found would be `end()`, and any
    // found position is less than that, so the order check would pass for nothing.
    ASSERT_NE(present, journal.end());
    EXPECT_LT(close_box, present);
}

// A system without the (unpublished) function still gets the empty bar.
TEST_F(TouchBar, WithoutTheCloseBoxFunctionTheBarIsStillBlanked) {
    standin::withdraw_close_box_function();
    touchbar_blank();
    EXPECT_TRUE(standin::close_box_settings().empty());
    EXPECT_EQ(standin::presented_touchbars().size(), 1u);
    touchbar_restore();
    EXPECT_TRUE(standin::presented_touchbars().empty());
}

TEST_F(TouchBar, RestoreWithoutBlankDoesNothing) {
    touchbar_restore();
    EXPECT_TRUE(standin::touchbar_calls().empty());
}

// There is one slot for the bar. The second blank puts its bar there and drops the reference to
// the first without dismissing it, so the restore can reach only the second.
TEST_F(TouchBar, BlankTwiceThenRestoreDismissesOnlyTheNewerBar) {
    touchbar_blank();
    touchbar_blank();
    const auto presented = standin::touchbar_calls();
    ASSERT_EQ(presented.size(), 2u);
    const void* older = presented[0].bar;
    const void* newer = presented[1].bar;
    ASSERT_NE(older, newer);
    EXPECT_EQ(standin::retain_count(older), 1) << "the program let go of the older bar; only the system shows it";

    touchbar_restore();
    const auto calls = standin::touchbar_calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2].bar, newer);
    EXPECT_EQ(standin::presented_touchbars(), std::vector<const void*>{older}) << "the older bar is never dismissed";
    EXPECT_EQ(standin::retain_count(newer), 0) << "the newer bar is freed";
}

// A system without one of the unpublished class methods: the bar is left
// alone and the lock holds. Sending the missing one would raise while input
// is held; the simulated runtime counts any such send as a fault.
struct MissingMethod {
    // The version selects the pair of names in use, and `withdrawn` is the one of that pair the
    // simulated runtime no longer has.
    int major, minor;
    const char* withdrawn;
};

class TouchBarWithoutMethod : public MacosTest, public testing::WithParamInterface<MissingMethod> {};

TEST_P(TouchBarWithoutMethod, LockHoldsAndTheBarIsLeftAlone) {
    standin::set_os_version(GetParam().major, GetParam().minor);
    standin::withdraw_touchbar_method(GetParam().withdrawn);
    // Declared outside the macro, which wraps its statement in a block of its own, so that the
    // answer can still be read on the next line.
    std::string answer;
    EXPECT_NO_THROW(answer = testing_support::lock_command(handle()));
    EXPECT_EQ(answer, "ok");
    EXPECT_TRUE(macos::is_locked());
    // This holds for the dismiss cases too: when only the dismiss method is missing the bar could
    // be shown but not taken away again, so it is not presented in the first place.
    EXPECT_TRUE(standin::touchbar_calls().empty());
    EXPECT_EQ(standin::live_objects("NSTouchBar"), 0) << "no bar made that could not be shown";

    EXPECT_NO_THROW(testing_support::unlock_command(handle()));
    standin::pump();
    EXPECT_FALSE(macos::is_locked());
    EXPECT_TRUE(standin::touchbar_calls().empty());
}

// Each method is withdrawn on a version that uses it. Withdrawing a TouchBar name on 10.13 would
// show nothing, because that version is served by the FunctionBar names.
INSTANTIATE_TEST_SUITE_P(
    Methods, TouchBarWithoutMethod,
    testing::Values(MissingMethod{14, 0, "presentSystemModalTouchBar:placement:systemTrayItemIdentifier:"},
                    MissingMethod{14, 0, "dismissSystemModalTouchBar:"},
                    MissingMethod{10, 13, "presentSystemModalFunctionBar:placement:systemTrayItemIdentifier:"},
                    MissingMethod{10, 13, "dismissSystemModalFunctionBar:"}),
    [](const testing::TestParamInfo<MissingMethod>& info) {
        std::string name = info.param.withdrawn;
        // Cuts the selector at its first colon, which a test name may not contain:
        // `dismissSystemModalTouchBar:` on 14.0 gives `dismissSystemModalTouchBar_macOS14`.
        name = name.substr(0, name.find(':'));
        return name + "_macOS" + std::to_string(info.param.major);
    });

// ---- Caps Lock ----

class CapsLock : public MacosTest {
protected:
    // Builds three keyboards that should be handled and three services that should not, each of
    // the latter differing from a keyboard in its usage page, its usage or both.
    void SetUp() override {
        MacosTest::SetUp();
        built_in = standin::add_hid_service(kHIDPage_GenericDesktop, kHIDUsage_GD_Keyboard);
        external = standin::add_hid_service(kHIDPage_GenericDesktop, kHIDUsage_GD_Keyboard);
        // The last argument makes this keyboard refuse the property, to show that one failure does
        // not end the walk over the others.
        refusing = standin::add_hid_service(kHIDPage_GenericDesktop, kHIDUsage_GD_Keyboard, true);
        mouse = standin::add_hid_service(kHIDPage_GenericDesktop, kHIDUsage_GD_Mouse);
        consumer = standin::add_hid_service(0x0C, 0x01);
        // Has the usage number of a keyboard but on another page, so a match that looked at the
        // usage alone would wrongly take it in.
        keypad_page = standin::add_hid_service(kHIDPage_KeyboardOrKeypad, kHIDUsage_GD_Keyboard);
    }

public:
    // Key values such as 0x700000039 need more than 32 bits, hence the 64-bit number type.
    static HidValue number(std::int64_t value) {
        HidValue v{HidValue::Kind::number, {}, {}, kCFNumberSInt64Type, value, {}};
        return v;
    }
    static HidValue array(std::vector<HidValue> items) {
        return HidValue{HidValue::Kind::array, std::move(items), {}, 0, 0, {}};
    }

    int built_in = 0, external = 0, refusing = 0, mouse = 0, consumer = 0, keypad_page = 0;

    static HidValue pair(std::int64_t src, std::int64_t dst) {
        HidValue p{HidValue::Kind::dictionary, {}, {}, 0, 0, {}};
        p.entries = {{"HIDKeyboardModifierMappingSrc", number(src)}, {"HIDKeyboardModifierMappingDst", number(dst)}};
        return p;
    }
    // The HID page, 7, sits above the low 32 bits and the usage within them. The source
    // 0x700000039 is usage 0x39, Caps Lock, and the destination 0x700000000 is usage 0, no key.
    static HidValue ours() { return array({pair(0x700000039, 0x700000000)}); }
    // An empty optional means the property was never set, which the tests keep apart from an empty
    // array, the value a keyboard without a mapping has after enable.
    static std::optional<HidValue> mapping(int service) { return standin::hid_property(service, "UserKeyMapping"); }
    // Gives the number of keyboards in the store, or -1 when there is none, so that a missing
    // store is not taken for an empty one. The dictionary belongs to the caller and is released
    // here; otherwise the helper itself would leave an object behind.
    static CFIndex keyboards_on_disk() {
        const CFMutableDictionaryRef saved = macos::keyboard_store::read();
        if (!saved) return -1;
        const CFIndex count = CFDictionaryGetCount(saved);
        CFRelease(saved);
        return count;
    }
};

TEST_F(CapsLock, DisableMapsCapsLockToNothingOnEveryKeyboard) {
    capslock_disable();
    EXPECT_EQ(mapping(built_in), ours());
    EXPECT_EQ(mapping(external), ours());
    // Pins the constants in decimal: 7 * 4294967296 is 30064771072, and adding 0x39, which is 57,
    // gives 30064771129.
    EXPECT_EQ(0x700000039, 30064771129);
    EXPECT_EQ(0x700000000, 30064771072);

    EXPECT_EQ(standin::hid_set_calls(refusing), 1) << "asked, refused, and the walk went on";
    EXPECT_FALSE(mapping(refusing));
    for (int other : {mouse, consumer, keypad_page}) EXPECT_EQ(standin::hid_set_calls(other), 0) << other;
    // Objects are counted only after enable, because the own mappings are held for as long as ours
    // is applied.
    capslock_enable();
    EXPECT_EQ(standin::live_objects(), (std::map<std::string, int>{})) << "every object made was released";
}

TEST_F(CapsLock, EnableWithoutDisableLeavesEveryMappingAlone) {
    const HidValue escape = array({pair(0x700000039, 0x700000029)});
    standin::set_hid_property(built_in, "UserKeyMapping", escape);
    capslock_enable();
    EXPECT_EQ(mapping(built_in), escape);
    EXPECT_FALSE(mapping(external));
    // Counts calls as well as comparing values, since writing an equal mapping back would leave
    // the values unchanged.
    for (int service : {built_in, external, refusing}) EXPECT_EQ(standin::hid_set_calls(service), 0);
    EXPECT_EQ(standin::live_objects(), (std::map<std::string, int>{}));
}

// The user's own mapping comes back exactly, whatever it was; a keyboard
// that had none gets an empty one, which the system takes as the same.
struct OwnMapping {
    const char* name;
    // Empty here means the property is not set at all before the lock, which is a different start
    // from an empty array.
    std::optional<HidValue> before;
    HidValue after;
};

class CapsLockKeepsTheUsersMapping : public CapsLock, public testing::WithParamInterface<OwnMapping> {};

TEST_P(CapsLockKeepsTheUsersMapping, ThroughLockAndUnlock) {
    if (GetParam().before) standin::set_hid_property(built_in, "UserKeyMapping", *GetParam().before);
    capslock_disable();
    EXPECT_EQ(mapping(built_in), ours());
    EXPECT_TRUE(testing_support::saved_on_disk()) << "kept on disk while ours is in force";
    capslock_enable();
    EXPECT_EQ(mapping(built_in), GetParam().after);
    // The external keyboard had no mapping in any of the cases, so it ends with the empty one.
    EXPECT_EQ(mapping(external), array({}));
    EXPECT_FALSE(testing_support::saved_on_disk());
    EXPECT_EQ(standin::live_objects(), (std::map<std::string, int>{}));
}

// None and Empty start differently but end the same. In the last case the user's own mapping
// equals the one the lock applies: it has to come back as it was and not be taken for a leftover
// and emptied.
INSTANTIATE_TEST_SUITE_P(
    Mappings, CapsLockKeepsTheUsersMapping,
    testing::Values(
        OwnMapping{"None", std::nullopt, CapsLock::array({})},
        OwnMapping{"Empty", CapsLock::array({}), CapsLock::array({})},
        OwnMapping{"CapsLockToEscape", CapsLock::array({CapsLock::pair(0x700000039, 0x700000029)}),
                   CapsLock::array({CapsLock::pair(0x700000039, 0x700000029)})},
        OwnMapping{"CapsLockToControlAndOptionToCommand",
                   CapsLock::array({CapsLock::pair(0x700000039, 0x7000000E0), CapsLock::pair(0x7000000E2, 0x7000000E3)}),
                   CapsLock::array({CapsLock::pair(0x700000039, 0x7000000E0), CapsLock::pair(0x7000000E2, 0x7000000E3)})},
        OwnMapping{"CapsLockToNothingLikeOurs", CapsLock::ours(), CapsLock::ours()}),
    [](const testing::TestParamInfo<OwnMapping>& info) { return std::string(info.param.name); });

TEST_F(CapsLock, KeyboardConnectedWhileLockedGetsOursAndItsOwnBack) {
    capslock_disable();
    const HidValue escape = array({pair(0x700000039, 0x700000029)});
    const int late = standin::add_hid_service(kHIDPage_GenericDesktop, kHIDUsage_GD_Keyboard);
    // Set before the timer fires, so that the search finds the keyboard with a mapping of its own
    // to save first.
    standin::set_hid_property(late, "UserKeyMapping", escape);
    // A newly connected keyboard is picked up when the timer started by disable fires. The result,
    // 1, is the number of timers that ran.
    EXPECT_EQ(standin::fire_timers(), 1);
    EXPECT_EQ(mapping(late), ours());
    EXPECT_EQ(keyboards_on_disk(), 4) << "built-in, external, the refusing one and the late one";

    capslock_enable();
    EXPECT_EQ(mapping(late), escape);
    EXPECT_EQ(standin::main_loop_timers(), 0) << "no search for keyboards once unlocked";
}

TEST_F(CapsLock, KeyboardUnpluggedWhileLockedIsForgotten) {
    capslock_disable();
    // Taken after disable has already written once, so the later comparison shows only whether
    // enable wrote to the unplugged service.
    const int calls = standin::hid_set_calls(external);
    standin::unplug_hid_service(external);
    standin::fire_timers();
    // Three keyboards were saved; without the external one, the built-in and the refusing one
    // remain.
    EXPECT_EQ(keyboards_on_disk(), 2);
    capslock_enable();
    EXPECT_EQ(standin::hid_set_calls(external), calls);
    EXPECT_EQ(standin::live_objects(), (std::map<std::string, int>{}));
}

TEST_F(CapsLock, NothingChangesWhenTheKeyboardsStayTheSame) {
    capslock_disable();
    const int calls = standin::hid_set_calls(built_in);
    // Fired twice, so that neither the first search nor a repeated one writes again to a keyboard
    // that already has ours.
    standin::fire_timers();
    standin::fire_timers();
    EXPECT_EQ(standin::hid_set_calls(built_in), calls);
}

// Without a copy on disk a crash would lose the user's own mapping for good:
// Caps Lock is then left as it is rather than risk it.
TEST_F(CapsLock, OursIsNotAppliedWhenTheOwnMappingsCannotBeKeptOnDisk) {
    const std::string file = macos::keyboard_store::path();
    // The folder is the path up to its last slash. Putting a plain file in its place makes it
    // impossible to create the store inside it.
    const std::string folder = file.substr(0, file.rfind('/'));
    std::filesystem::remove_all(folder);
    // The parent has to exist, or the stream below could not create the file that stands in the
    // way.
    std::filesystem::create_directories(std::filesystem::path(folder).parent_path());
    { std::ofstream(folder) << "a file where the folder should be"; }
    // If the obstacle were not in place, the store could be written and the rest of the test would
    // check the wrong situation.
    ASSERT_TRUE(std::filesystem::is_regular_file(folder));
    const HidValue escape = array({pair(0x700000039, 0x700000029)});
    standin::set_hid_property(built_in, "UserKeyMapping", escape);
    capslock_disable();
    // Cleared before the checks, so the path is free again for the enable that follows and for
    // whatever runs next.
    std::filesystem::remove(folder);
    EXPECT_EQ(mapping(built_in), escape);
    EXPECT_EQ(standin::hid_set_calls(built_in), 0);
    // No timer either: disable gave up as a whole, so no later search can apply ours after all.
    EXPECT_EQ(standin::main_loop_timers(), 0);
    capslock_enable();
    EXPECT_EQ(mapping(built_in), escape);
}

// A run of the program (a child process) that maps Caps Lock and dies.
void run_that_dies_locked() {
    // In this style the child starts the test binary anew and runs the test from its top, so the
    // fixture and any mapping set before this call exist there too. The child's simulated
    // keyboards vanish with it and the parent's stay untouched; only the file on disk passes from
    // one to the other. That is why the callers set `ours()` by hand afterwards.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            capslock_disable();
            std::abort();  // the keyboards keep ours
        },
        testing::KilledBySignal(SIGABRT), "");
}

// The program dies while locked: what the system is left with is ours, and
// the next start puts each keyboard's own mapping back from the disk.
TEST_F(CapsLock, CrashWhileLockedThenANewStartRestoresTheMapping) {
    const HidValue escape = array({pair(0x700000039, 0x700000029)});
    standin::set_hid_property(built_in, "UserKeyMapping", escape);
    run_that_dies_locked();
    ASSERT_TRUE(testing_support::saved_on_disk()) << "the dead run's store";

    // This process is the new start; the system still has the dead run's mapping.
    standin::set_hid_property(built_in, "UserKeyMapping", ours());
    standin::set_hid_property(external, "UserKeyMapping", ours());
    const HidValue since = array({pair(0x7000000E2, 0x7000000E3)});
    standin::set_hid_property(refusing, "UserKeyMapping", since);  // changed since: not ours to touch
    // This process never called disable, so the own mappings can come only from the store.
    capslock_enable();
    EXPECT_EQ(mapping(built_in), escape);
    // The dead run found no mapping here, so the restore leaves the empty array.
    EXPECT_EQ(mapping(external), array({}));
    EXPECT_EQ(mapping(refusing), since);
    EXPECT_FALSE(testing_support::saved_on_disk());
}

// A lock that follows a dead run's takes the own mappings from the disk, not
// the dead run's mapping the keyboards still have.
TEST_F(CapsLock, LockAfterACrashStillKeepsTheOwnMapping) {
    const HidValue escape = array({pair(0x700000039, 0x700000029)});
    standin::set_hid_property(built_in, "UserKeyMapping", escape);
    run_that_dies_locked();
    standin::set_hid_property(built_in, "UserKeyMapping", ours());
    // Reading the own mapping from the keyboard at this point would save ours as the user's, and
    // enable would then leave Caps Lock mapped to nothing.
    capslock_disable();
    capslock_enable();
    EXPECT_EQ(mapping(built_in), escape);
}

// Each flag breaks one step: `client` the making of the HID client, `services` the listing of its
// services.
struct HidFailure {
    const char* name;
    bool client;
    bool services;
};

class CapsLockWithoutHid : public CapsLock, public testing::WithParamInterface<HidFailure> {};

TEST_P(CapsLockWithoutHid, DoesNothingAndLeaksNothing) {
    standin::fail_hid_client(GetParam().client);
    standin::fail_hid_services(GetParam().services);
    capslock_disable();
    capslock_enable();
    EXPECT_EQ(standin::hid_set_calls(built_in), 0);
    // When the service list fails the client already exists, so that early way out has to release
    // it as well.
    EXPECT_EQ(standin::live_objects(), (std::map<std::string, int>{}));
}

INSTANTIATE_TEST_SUITE_P(Failures, CapsLockWithoutHid,
                         testing::Values(HidFailure{"NoClient", true, false},
                                         HidFailure{"NoServices", false, true}),
                         [](const testing::TestParamInfo<HidFailure>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
