// The main loop's beat on a loop of the test's own: it beats at once, rides
// on passes the loop makes for something else, and wakes a loop that has
// nothing else to do.
#include <gtest/gtest.h>

#include <glib.h>

#include <chrono>

#include "linux/loop_beat.h"

namespace {

using namespace std::chrono_literals;

int BEATS = 0;
int BEATS_ALONE = 0;  // beats in a pass that nothing else of the test's needed
bool OTHER_RAN = false;

void count_beat() {
    ++BEATS;
    if (!OTHER_RAN) ++BEATS_ALONE;
    OTHER_RAN = false;
}

gboolean other_work(gpointer) {
    OTHER_RAN = true;
    return G_SOURCE_CONTINUE;
}

gboolean stop_loop(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

// Runs the default context for `how_long`, with a timer of its own every
// `other_every` (none when zero), and the beat no more than `longest` apart.
void run(std::chrono::milliseconds how_long, std::chrono::milliseconds longest, std::chrono::milliseconds other_every) {
    BEATS = 0;
    BEATS_ALONE = 0;
    OTHER_RAN = false;
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // Of the beat's priority and before it: in a pass both are due, the
    // work runs first.
    guint other = other_every.count() ? g_timeout_add_full(G_PRIORITY_HIGH, static_cast<guint>(other_every.count()),
                                                           other_work, nullptr, nullptr)
                                      : 0;
    guint beat = linux_lock::attach_loop_beat(longest, count_beat);
    g_timeout_add(static_cast<guint>(how_long.count()), stop_loop, loop);
    g_main_loop_run(loop);
    g_source_remove(beat);
    if (other) g_source_remove(other);
    g_main_loop_unref(loop);
}

TEST(LoopBeat, RidesOnThePassesTheLoopMakesAnyway) {
    // Work every 300 ms, beats no more than a second apart: every beat
    // after the first comes in a pass the work woke the loop for.
    run(2000ms, 1000ms, 300ms);
    EXPECT_GE(BEATS, 4);
    EXPECT_EQ(BEATS_ALONE, 1) << "only the first beat, at once, came without the work";
}

TEST(LoopBeat, WakesALoopThatHasNothingElseToDo) {
    run(1100ms, 200ms, 0ms);
    EXPECT_GE(BEATS, 3);
    EXPECT_EQ(BEATS_ALONE, BEATS);
}

}  // namespace
