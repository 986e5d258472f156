#include "linux/loop_beat.h"

namespace linux_lock {
namespace {

struct BeatSource {
    GSource source;
    gint64 longest_us;
    gint64 shortest_us;
    gint64 last_us;
    void (*beat)();
};

BeatSource* as_beat(GSource* source) { return reinterpret_cast<BeatSource*>(source); }

// Before the loop sleeps: due at the end of the longest gap, which is the
// only wake-up this source asks for.
gboolean prepare(GSource* source, gint* timeout) {
    BeatSource* self = as_beat(source);
    const gint64 left = self->last_us + self->longest_us - g_source_get_time(source);
    if (left <= 0) {
        *timeout = 0;
        return TRUE;
    }
    *timeout = static_cast<gint>((left + 999) / 1000);
    return FALSE;
}

// After the loop woke, for whatever reason: a pass it makes anyway beats
// once the shortest gap has gone by.
gboolean check(GSource* source) {
    BeatSource* self = as_beat(source);
    return g_source_get_time(source) - self->last_us >= self->shortest_us;
}

gboolean dispatch(GSource* source, GSourceFunc, gpointer) {
    BeatSource* self = as_beat(source);
    self->last_us = g_source_get_time(source);
    self->beat();
    return G_SOURCE_CONTINUE;
}

GSourceFuncs beat_funcs{prepare, check, dispatch, nullptr, nullptr, nullptr};

}  // namespace

guint attach_loop_beat(std::chrono::milliseconds longest, void (*beat)()) {
    GSource* source = g_source_new(&beat_funcs, sizeof(BeatSource));
    BeatSource* self = as_beat(source);
    self->longest_us = std::chrono::microseconds(longest).count();
    self->shortest_us = self->longest_us / 4;
    self->last_us = g_get_monotonic_time();
    self->beat = beat;
    beat();
    // Before anything else that is ready, so that a loop busy with a flood
    // of events still beats.
    g_source_set_priority(source, G_PRIORITY_HIGH);
    g_source_set_name(source, "watchdog beat");
    const guint id = g_source_attach(source, nullptr);
    g_source_unref(source);
    return id;
}

}  // namespace linux_lock
