// The main loop's beat to the watchdog while locked (watchdog.h), made so
// that it wakes the loop as seldom as it can: a pass the loop makes anyway
// (for the page, an input event, a timer of WebKit's) beats when a quarter
// of the longest gap has gone by since the last beat, and only a loop that
// has had nothing at all to do for the whole gap is woken for it.
#pragma once

#include <glib.h>

#include <chrono>

namespace linux_lock {

// Attaches the beat, no more than `longest` apart, to the default main
// context and beats at once; the source's id, for g_source_remove. `beat` is
// called on the loop's thread.
guint attach_loop_beat(std::chrono::milliseconds longest, void (*beat)());

}  // namespace linux_lock
