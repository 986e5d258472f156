// The watchdog with real processes: a "program" is forked from the test, starts
// its watcher as the app does, and then stops answering in one way or another
// while locked, or keeps answering on a busy machine. The test is the
// subreaper of both, so it sees how each ended.
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <csignal>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "linux/watchdog.h"

namespace {

using namespace std::chrono_literals;
using linux_lock::Watchdog;
using linux_lock::WatchdogTimes;

struct Ended {
    bool exited = false;
    int status = -1;  // the exit status, or the signal that ended it
};

// Waits for a child of ours (or an orphan we reap) for at most `patience`;
// one still running then is killed and reported as never ending.
std::optional<Ended> wait_for(pid_t pid, std::chrono::milliseconds patience) {
    const auto until = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < until) {
        int status = 0;
        pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid) {
            if (WIFEXITED(status)) return Ended{true, WEXITSTATUS(status)};
            if (WIFSIGNALED(status)) return Ended{false, WTERMSIG(status)};
        }
        std::this_thread::sleep_for(20ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return std::nullopt;
}

struct Program {
    pid_t pid;
    pid_t watcher;
};

// Forks a program that starts its watcher, tells the test its pid, and then
// lives `life`; a program that ends on its own exits 0.
Program start_program(WatchdogTimes times, const std::function<void()>& life) {
    int report[2];
    EXPECT_EQ(pipe(report), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        pid_t watcher = Watchdog::start(times);
        [[maybe_unused]] auto written = write(report[1], &watcher, sizeof watcher);
        close(report[1]);
        life();
        _exit(0);
    }
    close(report[1]);
    pid_t watcher = -1;
    EXPECT_EQ(read(report[0], &watcher, sizeof watcher), static_cast<ssize_t>(sizeof watcher));
    close(report[0]);
    return {pid, watcher};
}

void beat_for(std::chrono::milliseconds how_long, std::chrono::milliseconds every) {
    const auto until = std::chrono::steady_clock::now() + how_long;
    while (std::chrono::steady_clock::now() < until) {
        Watchdog::beat();
        std::this_thread::sleep_for(every);
    }
}

class WatchdogTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
};

// A loop that never ends and never waits.
[[noreturn]] void spin() {
    volatile unsigned turns = 0;
    for (;;) turns = turns + 1;
}

const WatchdogTimes QUICK{50ms, 600ms};

struct Stop {
    const char* name;
    std::function<void()> stop;  // how the main loop stops answering
};

class StoppedLoop : public WatchdogTest, public ::testing::WithParamInterface<Stop> {};

TEST_P(StoppedLoop, EndsTheProgramWithSigkillAndThenItself) {
    Program program = start_program(QUICK, [] {
        Watchdog::watch();
        beat_for(300ms, QUICK.beat);
        GetParam().stop();
    });
    auto ended = wait_for(program.pid, 20s);
    ASSERT_TRUE(ended) << "the program was never ended";
    EXPECT_FALSE(ended->exited);
    EXPECT_EQ(ended->status, SIGKILL);
    auto watcher = wait_for(program.watcher, 10s);
    ASSERT_TRUE(watcher) << "the watcher outlived the program";
    EXPECT_TRUE(watcher->exited);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, StoppedLoop,
    ::testing::Values(
        // Another thread goes on working: only the main loop is stuck.
        Stop{"BlockedWhileAnotherThreadRuns",
             [] {
                 std::thread([] {
                     for (;;) std::this_thread::sleep_for(10ms);
                 }).detach();
                 pause();
             }},
        Stop{"StoppedBySigstop", [] { raise(SIGSTOP); }},
        Stop{"InAnEndlessLoop", [] { spin(); }}),
    [](const ::testing::TestParamInfo<Stop>& info) { return info.param.name; });

// The default times, with two busy loops beside the program on this machine:
// a loop that keeps turning is never taken for a stuck one, and a program
// that is not locked may rest as long as it likes.
TEST_F(WatchdogTest, AProgramThatBeatsOrRestsIsLeftAloneOnABusyMachine) {
    std::vector<pid_t> busy;
    for (int i = 0; i < 2; ++i) {
        pid_t spinner = fork();
        if (spinner == 0) spin();
        busy.push_back(spinner);
    }
    const WatchdogTimes times;
    Program program = start_program(times, [times] {
        Watchdog::watch();
        beat_for(8s, times.beat);
        Watchdog::rest();
        std::this_thread::sleep_for(times.limit * 2);
    });
    auto ended = wait_for(program.pid, 60s);
    for (pid_t spinner : busy) {
        kill(spinner, SIGKILL);
        waitpid(spinner, nullptr, 0);
    }
    ASSERT_TRUE(ended) << "the program did not end";
    EXPECT_TRUE(ended->exited) << "ended by signal " << ended->status;
    EXPECT_EQ(ended->status, 0);
    auto watcher = wait_for(program.watcher, 10s);
    ASSERT_TRUE(watcher) << "the watcher outlived the program";
    EXPECT_TRUE(watcher->exited);
}

long sleeps_of(pid_t pid) {
    FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!status) return -1;
    char line[256];
    long sleeps = -1;
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "voluntary_ctxt_switches: %ld", &sleeps) == 1) break;
    std::fclose(status);
    return sleeps;
}

// A locked program that beats often costs its watcher no wake-up a beat: the
// watcher reads the beats that came when its time is up. 60 beats over 3 s
// with 600 ms to wait wake it about five times (and once a beat before).
TEST_F(WatchdogTest, BeatsDoNotEachWakeTheWatcher) {
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    Program program = start_program(QUICK, [&go] {
        Watchdog::watch();
        char c = 0;
        [[maybe_unused]] auto got = read(go[0], &c, 1);
        beat_for(3s, QUICK.beat);
        Watchdog::rest();
    });
    std::this_thread::sleep_for(100ms);  // the watcher has taken the watch
    const long before = sleeps_of(program.watcher);
    [[maybe_unused]] auto written = write(go[1], "g", 1);
    std::this_thread::sleep_for(3s);
    const long after = sleeps_of(program.watcher);
    auto ended = wait_for(program.pid, 20s);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->exited) << "ended by signal " << ended->status;
    ASSERT_GE(before, 0);
    EXPECT_LT(after - before, 20) << "the watcher woke for the beats";
    close(go[0]);
    close(go[1]);
    wait_for(program.watcher, 10s);
}

// The program killed outright (as the desktop or a user may): its watcher
// goes with it, whether it was watching or not.
TEST_F(WatchdogTest, TheWatcherEndsWithAProgramThatWasKilled) {
    for (bool watching : {false, true}) {
        Program program = start_program(QUICK, [watching] {
            if (watching) Watchdog::watch();
            beat_for(60s, QUICK.beat);
        });
        kill(program.pid, SIGKILL);
        ASSERT_TRUE(wait_for(program.pid, 10s));
        auto watcher = wait_for(program.watcher, 10s);
        ASSERT_TRUE(watcher) << "the watcher outlived the program (watching: " << watching << ")";
        EXPECT_TRUE(watcher->exited);
        EXPECT_EQ(watcher->status, 0);
    }
}

// The watcher killed: the program sees that it has gone, and a new one
// watches from then on as the first did (a stopped loop is ended).
TEST_F(WatchdogTest, AWatcherThatWasKilledIsSeenGoneAndANewOneWatches) {
    int told[2];
    ASSERT_EQ(pipe(told), 0);
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    Program program = start_program(QUICK, [&] {
        close(told[0]);
        close(go[1]);
        // Told before the test kills it: a program slow to get here would
        // otherwise find it gone already.
        const pid_t first = Watchdog::watcher();
        [[maybe_unused]] auto told_first = write(told[1], &first, sizeof first);
        char byte = 0;
        [[maybe_unused]] auto got = read(go[0], &byte, 1);  // the test has killed the watcher
        while (Watchdog::watcher() > 0) std::this_thread::sleep_for(5ms);
        waitpid(first, nullptr, 0);
        const pid_t next = Watchdog::restart();
        [[maybe_unused]] auto written = write(told[1], &next, sizeof next);
        Watchdog::watch();
        beat_for(300ms, QUICK.beat);
        raise(SIGSTOP);
    });
    close(told[1]);
    close(go[0]);
    EXPECT_TRUE(Watchdog::in_use() == false) << "the test itself runs without one";
    pid_t seen[2] = {0, 0};
    ASSERT_EQ(read(told[0], &seen[0], sizeof seen[0]), static_cast<ssize_t>(sizeof seen[0]));
    kill(program.watcher, SIGKILL);
    [[maybe_unused]] auto written = write(go[1], "k", 1);
    ASSERT_EQ(read(told[0], &seen[1], sizeof seen[1]), static_cast<ssize_t>(sizeof seen[1]));
    close(told[0]);
    close(go[1]);
    EXPECT_EQ(seen[0], program.watcher) << "the program knew its watcher";
    ASSERT_GT(seen[1], 0) << "no new watcher";
    EXPECT_NE(seen[1], program.watcher);
    auto ended = wait_for(program.pid, 20s);
    ASSERT_TRUE(ended) << "the new watcher never ended the stopped program";
    EXPECT_FALSE(ended->exited);
    EXPECT_EQ(ended->status, SIGKILL);
    ASSERT_TRUE(wait_for(seen[1], 10s)) << "the new watcher outlived the program";
}

}  // namespace
