// The lock never outlives the program: quitting, logging out and the
// terminating signals release it before the process goes.
#include <csignal>
#include <future>
#include <string>

#include <unistd.h>

#include "tests/unit/macos/macos_fixture.h"

namespace {

using standin::HidValue;
using testing_support::MacosTest;

// One pair in the HID usage form, page 7 in the high 32 bits and the key in the low: source 0x39
// is Caps Lock, destination 0x29 is Escape.
HidValue escape_mapping() {
    HidValue pair{HidValue::Kind::dictionary, {}, {}, 0, 0, {}};
    pair.entries = {{"HIDKeyboardModifierMappingSrc", {HidValue::Kind::number, {}, {}, kCFNumberSInt64Type, 0x700000039, {}}},
                    {"HIDKeyboardModifierMappingDst", {HidValue::Kind::number, {}, {}, kCFNumberSInt64Type, 0x700000029, {}}}};
    return HidValue{HidValue::Kind::array, {pair}, {}, 0, 0, {}};
}

class ProcessEnd : public MacosTest {
protected:
    // The keyboard comes after the base SetUp, whose reset would clear it and whose
    // capslock_enable must find none.
    void SetUp() override {
        MacosTest::SetUp();
        keyboard = standin::add_hid_service(kHIDPage_GenericDesktop, kHIDUsage_GD_Keyboard);
        standin::set_hid_property(keyboard, "UserKeyMapping", escape_mapping());
    }
    // Comparing with the same mapping shows that the user's own one was put back, not just
    // cleared. The Touch Bar is left to the caller.
    void expect_released() {
        EXPECT_FALSE(macos::is_locked());
        EXPECT_EQ(live_tap(), nullptr);
        EXPECT_EQ(standin::hid_property(keyboard, "UserKeyMapping"), escape_mapping());
        EXPECT_TRUE(standin::assertions().empty());
        EXPECT_EQ(standin::pointer().hide_level, 0);
        EXPECT_FALSE(testing_support::saved_on_disk());
    }
    int keyboard = 0;
};

struct RunEventCase {
    const char* name;
    shell::RunEvent event;
    // False marks the control case: an event that must leave the lock held, which TearDown's
    // settle then releases.
    bool releases;
};

class ProgramAskedToEnd : public ProcessEnd, public testing::WithParamInterface<RunEventCase> {};

TEST_P(ProgramAskedToEnd, LockIsReleasedFirst) {
    ASSERT_EQ(testing_support::lock_command(handle()), "ok");
    app::run_event_handler(app::macos_platform(), handle(), GetParam().event);
    standin::pump();
    if (GetParam().releases) {
        expect_released();
        EXPECT_TRUE(standin::presented_touchbars().empty());
    } else {
        EXPECT_TRUE(macos::is_locked());
    }
}

INSTANTIATE_TEST_SUITE_P(Events, ProgramAskedToEnd,
                         testing::Values(RunEventCase{"ExitRequested", shell::RunEvent::ExitRequested, true},
                                         RunEventCase{"Exit", shell::RunEvent::Exit, true},
                                         RunEventCase{"Ready", shell::RunEvent::Ready, false}),
                         [](const testing::TestParamInfo<RunEventCase>& info) { return std::string(info.param.name); });

// A plain function pointer can't capture, so record_end reaches the running test's promise through
// this. It must be set before the signal is raised.
std::promise<int>* ended = nullptr;
void record_end(int sig) { ended->set_value(sig); }

class TerminatingSignal : public ProcessEnd, public testing::WithParamInterface<int> {
protected:
    // The test's promise is gone by now, so record_end must not stay installed.
    void TearDown() override {
        macos::release_on_termination_signals();  // ending by the signal again for the rest of the run
        ProcessEnd::TearDown();
    }
};

TEST_P(TerminatingSignal, ReleasesTheLockThenEndsTheProcess) {
    ASSERT_EQ(macos::lock_input(), "ok");
    std::promise<int> end;
    ended = &end;
    macos::release_on_termination_signals(&record_end);
    ASSERT_EQ(::raise(GetParam()), 0);
    // get() blocks until record_end has run, so the checks below see the release finished,
    // whichever thread did it.
    EXPECT_EQ(end.get_future().get(), GetParam()) << "ended by that signal, after the release";
    expect_released();
}

// The suffix is the signal's number, so SIGTERM gives "signal15".
INSTANTIATE_TEST_SUITE_P(Signals, TerminatingSignal, testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const testing::TestParamInfo<int>& info) { return "signal" + std::to_string(info.param); });

// The real end: the process dies by the signal, and its saved mappings were
// put back (the disk copy is gone) before it did.
TEST_F(ProcessEnd, KilledWhileLockedDiesByTheSignalWithTheMappingPutBack) {
    // This style runs the test program anew for the child instead of going on from a fork, which
    // could inherit locks held by threads that no longer exist there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Exit code 3 means there was no lock or no saved mapping to begin with, and fails the
    // expectation. The pause loop keeps the child from finishing before the signal ends it.
    EXPECT_EXIT(
        {
            if (macos::lock_input() != "ok" || !testing_support::saved_on_disk()) std::_Exit(3);
            macos::release_on_termination_signals();
            ::raise(SIGTERM);
            for (;;) ::pause();
        },
        testing::KilledBySignal(SIGTERM), "");
    // The child's memory is out of reach here, but both processes share the home folder, so the
    // missing file is the evidence.
    EXPECT_FALSE(testing_support::saved_on_disk());
}

}  // namespace
