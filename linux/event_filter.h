// The filter that sits in front of GTK while the lock is on. Every event GDK
// takes off the X connection passes through it before GTK or the web view see
// it: keys, scrolls, moves, touches, middle and other buttons are dropped; a
// left or right press of a mouse or touchpad follows the held-press rule
// (input/held_press.h), and so does one still finger on a seat that has
// nothing else to point with; whatever is not input (drawing, focus,
// crossing, configure) goes on untouched.
#pragma once

#include <gdk/gdk.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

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
// touch events, and an X server's emulated pointer). Where the seat has a
// mouse or touchpad a touch is never a press of the way out: its button
// press would start a hold (one that a cancelled touch never releases,
// leaving the real press of a mouse dropped), its motion is never a drag
// that passes. (A seat with nothing but a touchscreen is the filter's own
// case: EventFilter::touch_as_button.)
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
    // Whether the seat has a touchscreen and no mouse or touchpad (a tablet
    // with its keyboard folded away): there, one still finger held is the
    // way out. Asked when a touch goes down; none means never.
    std::function<bool()> touch_only_seat;
};

// What a seat has that points: the kind of each of its devices, and whether
// it is an X server's device for made-up input (XTEST), which no hand moves.
struct PointingDevice {
    GdkInputSource source;
    bool made_up;
};

// A touchscreen, and no mouse, touchpad or trackpoint.
bool touch_only(const std::vector<PointingDevice>& devices);

// How far a finger held as the way out may wander, in pixels, before the
// hold is given up: a finger that moves is wiping, not holding.
inline constexpr double TOUCH_SLOP = 24;

class EventFilter {
public:
    EventFilter(input::HeldPress& rule, FilterHooks hooks) : rule_(rule), hooks_(std::move(hooks)) {}

    void operator()(GdkEvent* event) const;

private:
    void pass_if(input::Fate fate, GdkEvent* event) const;
    void press(input::Button button, GdkEvent* event) const;
    // A touch on a touch-only seat: its first finger is a left button.
    void touch_as_button(GdkEvent* event) const;
    // The finger held as the way out moved, or the compositor took the touch
    // back: the hold is given up, and a press the page already has is
    // released.
    void give_up_touch(const GdkEvent* event) const;

    input::HeldPress& rule_;
    FilterHooks hooks_;
    // Where the finger held as the way out went down, while it is down.
    mutable std::optional<input::Point> touch_down_;
};

}  // namespace linux_lock
