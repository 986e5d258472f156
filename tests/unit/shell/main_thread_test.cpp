/*
 * Checks how work is handed to the main thread, using real threads and GLib's default context. A
 * task runs at once on the main thread, waits for the context when it comes from another, and is
 * dropped after close(). No loop is running, so the tests turn the context themselves.
 */
#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>
#include <memory>
#include <thread>

#include "shell/main_thread.h"

namespace {

TEST(MainThread, RunsAtOnceWhenCalledOnTheMainThread) {
    shell::MainThread main;
    bool ran = false;
    EXPECT_TRUE(main.run([&] { ran = true; }));
    EXPECT_TRUE(ran);  // before run() returned, without a loop turning
}

TEST(MainThread, QueuesFromOtherThreadsAndWakesTheLoop) {
    shell::MainThread main;
    std::thread::id ran_on;
    // Atomic because the loop below polls it; ran_on is written before it.
    std::atomic<bool> ran{false};
    std::atomic<bool> handed{false};
    std::thread other([&] {
        handed = main.run([&] {
            ran_on = std::this_thread::get_id();
            ran = true;
        });
    });
    // Blocks until a source is dispatched: only the queued task can wake it.
    while (!ran) g_main_context_iteration(nullptr, TRUE);
    other.join();
    EXPECT_TRUE(handed);
    EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(MainThread, KeepsOrderOfQueuedTasks) {
    shell::MainThread main;
    std::vector<int> order;
    std::thread other([&] {
        for (int i = 0; i < 5; ++i) main.run([&order, i] { order.push_back(i); });
    });
    // All five are queued before the first turn, so the non-blocking loop cannot stop early.
    other.join();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(MainThread, DropsTasksOnceClosedAndSaysSo) {
    shell::MainThread main;
    main.close();
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> alive = token;
    bool ran = false;
    EXPECT_FALSE(main.run([&ran, token] { ran = true; }));
    // From here only a kept task could hold the token alive.
    token.reset();
    EXPECT_FALSE(ran);
    EXPECT_TRUE(alive.expired());  // the task was dropped, not kept

    bool ran_elsewhere = true;
    std::thread([&] { ran_elsewhere = main.run([] {}); }).join();
    EXPECT_FALSE(ran_elsewhere);
}

}  // namespace
