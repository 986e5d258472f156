// Keeping a watcher from the main loop, in a "program" forked from the test
// (the watchdog is one per process): a watcher that is killed is reaped and
// replaced, and the lock is told once; one that is found gone by a lock
// about to be taken is replaced there, and its late end tells nothing.
#include <gtest/gtest.h>

#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <thread>

#include "linux/watchdog.h"
#include "linux/watcher_keeper.h"

namespace {

using namespace std::chrono_literals;
using linux_lock::Watchdog;

struct Report {
    bool ready_without_watchdog = false;
    bool ready = false;
    int lost = 0;
    pid_t first = -1;
    pid_t now = -1;
    bool first_reaped = false;
};

int LOST = 0;
void count_lost() { ++LOST; }

bool reaped(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// Runs the default main context until `done`, for at most 10 s.
void run_until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!done() && std::chrono::steady_clock::now() < end) {
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
    }
}

// Forks a program that lives `life` and reports what it saw.
Report in_a_program(const std::function<void(Report&)>& life) {
    int pipe_ends[2];
    EXPECT_EQ(pipe(pipe_ends), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipe_ends[0]);
        Report report;
        report.ready_without_watchdog = linux_lock::watcher_ready();
        Watchdog::start({std::chrono::milliseconds(250), std::chrono::milliseconds(60000)});
        linux_lock::keep_watcher(count_lost);
        report.first = Watchdog::watcher();
        life(report);
        report.lost = LOST;
        report.now = Watchdog::watcher();
        [[maybe_unused]] auto written = write(pipe_ends[1], &report, sizeof report);
        _exit(0);
    }
    close(pipe_ends[1]);
    Report report;
    EXPECT_EQ(read(pipe_ends[0], &report, sizeof report), static_cast<ssize_t>(sizeof report));
    close(pipe_ends[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    return report;
}

TEST(WatcherKeeper, AKilledWatcherIsReapedReplacedAndTheLockToldOnce) {
    const Report r = in_a_program([](Report& r) {
        kill(r.first, SIGKILL);
        run_until([&] { return LOST > 0 && reaped(r.first) && Watchdog::watcher() > 0; });
        r.first_reaped = reaped(r.first);
        r.ready = linux_lock::watcher_ready();
    });
    EXPECT_TRUE(r.ready_without_watchdog) << "a process without a watchdog may always lock";
    ASSERT_GT(r.first, 0);
    EXPECT_EQ(r.lost, 1);
    EXPECT_TRUE(r.first_reaped) << "the dead watcher was left a zombie";
    EXPECT_GT(r.now, 0);
    EXPECT_NE(r.now, r.first);
    EXPECT_TRUE(r.ready);
}

TEST(WatcherKeeper, ALockThatFindsTheWatcherGoneStartsANewOneFirst) {
    const Report r = in_a_program([](Report& r) {
        kill(r.first, SIGKILL);
        // Gone, and the main loop has not turned since.
        while (Watchdog::watcher() > 0) std::this_thread::sleep_for(2ms);
        r.ready = linux_lock::watcher_ready();
        const pid_t replaced = Watchdog::watcher();
        run_until([&] { return reaped(r.first); });
        r.first_reaped = reaped(r.first);
        // The late news of the first one's end changes nothing.
        for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
        if (Watchdog::watcher() != replaced) r.ready = false;
    });
    ASSERT_GT(r.first, 0);
    EXPECT_TRUE(r.ready);
    EXPECT_GT(r.now, 0);
    EXPECT_NE(r.now, r.first);
    EXPECT_EQ(r.lost, 0) << "the lock taken with the new watcher was ended";
    EXPECT_TRUE(r.first_reaped);
}

}  // namespace
