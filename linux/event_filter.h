// The filter that sits in front of GTK while the lock is on. Every event GDK
// takes off the X connection passes through it before GTK or the web view see
// it: keys, scrolls, moves, touches, middle and other buttons are dropped; a
// left or right press of a mouse or touchpad follows the held-press rule
// (input/held_press.h); whatever is not input (drawing, focus, crossing,
// configure) goes on untouched.
#pragma once

#include <gdk/gdk.h>

#include <cstdint>
#include <functional>

#include "diag/key_stream.h"
#include "input/held_press.h"

namespace linux_lock {

enum class EventKind : std::uint8_t {
    other,  // not input: passes untouched
    key_down,
    key_up,
    press_left,
    press_right,
    release_left,
    release_right,
    drag,       // motion with the left or right button down
    move,       // any other motion
    swallowed,  // scrolls, middle and other buttons, double clicks, touch, gestures, tablets
};

EventKind classify(const GdkEvent* event);

// The same, for an event that GDK made up from a touch of the screen (its
// presses, releases and motions, which GDK gives a window that takes no
// touch events, and an X server's emulated pointer). A touch is never a
// press of the way out: its button press would start a hold (one that a
// cancelled touch never releases, leaving the real press of a mouse
// dropped), its motion is never a drag that passes.
EventKind classify(const GdkEvent* event, bool from_touch);

// Whether GDK made the event up from a touch of the screen.
bool from_touch(const GdkEvent* event);

// What the filter does besides deciding an event's fate.
struct FilterHooks {
    // Hands a passing event on to GTK.
    std::function<void(GdkEvent*)> pass_on;
    // Offers a dropped key to the diagnostic key stream; must not block.
    std::function<void(diag::KeySeen)> offer_key;
    // Any motion, passed or dropped: the pointer is held where the lock put it.
    std::function<void(const GdkEventMotion&)> pointer_moved;
    // A press has just started to be held: the copy put back later is made from it.
    std::function<void(const GdkEventButton&)> press_held;
    // Whether a press is the copy the program put back itself.
    std::function<bool(const GdkEventButton&)> own_copy;
};

class EventFilter {
public:
    EventFilter(input::HeldPress& rule, FilterHooks hooks) : rule_(rule), hooks_(std::move(hooks)) {}

    void operator()(GdkEvent* event) const;

private:
    void pass_if(input::Fate fate, GdkEvent* event) const;

    input::HeldPress& rule_;
    FilterHooks hooks_;
};

}  // namespace linux_lock
