// Common ground of the macOS input-lock tests: a fresh simulated system for
// each test, a hold gate that decides when press threads wake, and the
// process-wide key stream feeding a recording runtime.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "diag/key_stream.h"
#include "macos/event_tap.h"
#include "macos/input_lock.h"
#include "macos/shims/keyboard_store.h"
#include "macos/shims/shims.h"
#include "tests/macos_standin/simulator.h"
#include "tests/support/fake_app.h"

#include "app/commands.h"

namespace testing_support {

// The `lock` and `unlock` commands as the dispatcher runs them on Apple builds.
inline std::string lock_command(const shell::AppHandle& app) {
    return app::lock_command(app::macos_platform(), app);
}
inline void unlock_command(const shell::AppHandle& app) { app::unlock_command(app::macos_platform(), app); }


// Press threads wait here instead of sleeping out the hold.
class HoldGate {
public:
    static void wait(std::chrono::nanoseconds) {
        std::unique_lock<std::mutex> lock(mutex());
        cv().wait(lock, [] { return open_flag(); });
    }
    static void set_open(bool open) {
        std::lock_guard<std::mutex> lock(mutex());
        open_flag() = open;
        cv().notify_all();
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::condition_variable& cv() {
        static std::condition_variable c;
        return c;
    }
    static bool& open_flag() {
        static bool open = false;
        return open;
    }
};

// The runtime behind the process-wide APP and TX, started once per process.
inline std::shared_ptr<FakeRuntime> app_runtime() {
    static const std::shared_ptr<FakeRuntime> runtime = [] {
        auto r = std::make_shared<FakeRuntime>();
        diag::init(shell::AppHandle(r));
        return r;
    }();
    return runtime;
}

inline std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) out += line + "\n";
    return out;
}

// The keyboards' saved mappings go under this home, one per run of the test
// program; a death test's child, started with the parent's environment,
// shares it.
inline void use_test_home() {
    static const std::string home = [] {
        if (const char* given = std::getenv("QUORVELIN_TEST_HOME")) return std::string(given);
        char folder[] = "/tmp/quorvelin-macos-test-XXXXXX";
        const char* made = ::mkdtemp(folder);
        if (!made) return std::string("/tmp");
        ::setenv("QUORVELIN_TEST_HOME", made, 1);
        std::atexit([] { std::filesystem::remove_all(std::getenv("QUORVELIN_TEST_HOME")); });
        return std::string(made);
    }();
    ::setenv("HOME", home.c_str(), 1);
}

inline bool saved_on_disk() { return ::access(macos::keyboard_store::path().c_str(), F_OK) == 0; }

class MacosTest : public testing::Test {
protected:
    void SetUp() override {
        settle();
        standin::reset();
        use_test_home();
        capslock_enable();  // anything an earlier test left saved meets no keyboard
        macos::keyboard_store::forget();
        macos::press_rule().set_hold_wait(&HoldGate::wait);
        HoldGate::set_open(false);
        runtime = app_runtime();
        drain_key_stream();
        runtime->clear();
        runtime->set_main_thread(FakeRuntime::MainThread::run_now);
    }

    void TearDown() override {
        EXPECT_TRUE(standin::faults().empty()) << joined(standin::faults());
        settle();
    }

    // Ends whatever a test left behind: the lock, the Touch Bar, press threads.
    static void settle() {
        HoldGate::set_open(true);
        macos::unlock_input();
        touchbar_restore();
        macos::press_rule().wait_for_press_threads();
        standin::pump();
    }

    // Records of earlier tests still on their way are out once a marker is.
    void drain_key_stream() {
        const std::string marker = diag::to_json({0xFFFFFFFF, false});
        // An earlier test may have filled the queue with no pass to empty it:
        // passes, as the main run loop would make, until the marker fits.
        const auto limit = std::chrono::steady_clock::now() + patience;
        while (!diag::offer({0xFFFFFFFF, false})) {
            ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the key stream never made room";
            diag::loop_pass();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        diag::loop_pass();
        for (std::size_t seen = 0;; ++seen) {
            ASSERT_TRUE(runtime->wait_for_emitted(seen + 1));
            const auto keys = runtime->payloads_of("hook-key");
            if (std::find(keys.begin(), keys.end(), marker) != keys.end()) return;
            seen = runtime->emitted().size() - 1;
        }
    }

    // The hold ends for the press threads started so far; their copies run
    // through the taps on the main thread.
    static void hold_elapses() {
        HoldGate::set_open(true);
        macos::press_rule().wait_for_press_threads();
        HoldGate::set_open(false);
        standin::pump();
    }

    static void press(CGEventType type, std::int64_t keycode = 0) {
        standin::hardware_event(type, keycode);
        standin::pump();
    }

    static CFMachPortRef live_tap() { return macos::TAP_RAW.load(); }

    std::shared_ptr<FakeRuntime> runtime;
    shell::AppHandle handle() const { return shell::AppHandle(runtime); }
};

}  // namespace testing_support
