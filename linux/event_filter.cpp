#include "linux/event_filter.h"

namespace linux_lock {
namespace {

constexpr guint LEFT_BUTTON = 1;
constexpr guint RIGHT_BUTTON = 3;

EventKind classify_button(const GdkEventButton& button, bool press) {
    if (button.button == LEFT_BUTTON) return press ? EventKind::press_left : EventKind::release_left;
    if (button.button == RIGHT_BUTTON) return press ? EventKind::press_right : EventKind::release_right;
    return EventKind::swallowed;
}

}  // namespace

bool from_touch(const GdkEvent* event) {
    // (GDK asks for an event it will not change.)
    if (gdk_event_get_pointer_emulated(const_cast<GdkEvent*>(event))) return true;
    GdkDevice* source = gdk_event_get_source_device(event);
    return source && gdk_device_get_source(source) == GDK_SOURCE_TOUCHSCREEN;
}

EventKind classify(const GdkEvent* event) {
    // Only a button or a motion can be made up from a touch: nothing else is asked about its device.
    const bool pointer =
        event->type == GDK_BUTTON_PRESS || event->type == GDK_BUTTON_RELEASE || event->type == GDK_MOTION_NOTIFY;
    return classify(event, pointer && from_touch(event));
}

EventKind classify(const GdkEvent* event, bool from_touch) {
    if (from_touch) {
        if (event->type == GDK_BUTTON_PRESS || event->type == GDK_BUTTON_RELEASE) return EventKind::swallowed;
        if (event->type == GDK_MOTION_NOTIFY) return EventKind::move;  // held where it is, as any motion
    }
    switch (event->type) {
    case GDK_KEY_PRESS:
        return EventKind::key_down;
    case GDK_KEY_RELEASE:
        return EventKind::key_up;
    case GDK_BUTTON_PRESS:
        return classify_button(event->button, true);
    case GDK_BUTTON_RELEASE:
        return classify_button(event->button, false);
    case GDK_MOTION_NOTIFY:
        return event->motion.state & (GDK_BUTTON1_MASK | GDK_BUTTON3_MASK) ? EventKind::drag : EventKind::move;
    // GDK makes these up from real presses that came close together; the
    // presses themselves already went through the rule.
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_SCROLL:
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_UPDATE:
    case GDK_TOUCH_END:
    case GDK_TOUCH_CANCEL:
    case GDK_TOUCHPAD_SWIPE:
    case GDK_TOUCHPAD_PINCH:
    case GDK_PROXIMITY_IN:
    case GDK_PROXIMITY_OUT:
    case GDK_PAD_BUTTON_PRESS:
    case GDK_PAD_BUTTON_RELEASE:
    case GDK_PAD_RING:
    case GDK_PAD_STRIP:
    case GDK_PAD_GROUP_MODE:
        return EventKind::swallowed;
    default:
        return EventKind::other;
    }
}

void EventFilter::pass_if(input::Fate fate, GdkEvent* event) const {
    if (fate == input::Fate::pass) hooks_.pass_on(event);
}

void EventFilter::operator()(GdkEvent* event) const {
    const EventKind kind = classify(event);
    switch (kind) {
    case EventKind::other:
        hooks_.pass_on(event);
        return;
    case EventKind::key_down:
    case EventKind::key_up:
        hooks_.offer_key(diag::KeySeen{event->key.hardware_keycode, event->type != GDK_KEY_RELEASE});
        return;
    case EventKind::press_left:
    case EventKind::press_right: {
        const auto button = kind == EventKind::press_right ? input::Button::right : input::Button::left;
        const auto origin = hooks_.own_copy(event->button) ? input::Origin::own_copy : input::Origin::device;
        pass_if(rule_.mouse_down(button, origin,
                                 [&] {
                                     hooks_.press_held(event->button);
                                     return input::Point{event->button.x_root, event->button.y_root};
                                 }),
                event);
        return;
    }
    case EventKind::release_left:
        pass_if(rule_.mouse_up(input::Button::left), event);
        return;
    case EventKind::release_right:
        pass_if(rule_.mouse_up(input::Button::right), event);
        return;
    case EventKind::drag: {
        const input::Fate fate = rule_.drag();
        hooks_.pointer_moved(event->motion);
        pass_if(fate, event);
        return;
    }
    case EventKind::move:
        hooks_.pointer_moved(event->motion);
        return;
    case EventKind::swallowed:
        return;
    }
}

}  // namespace linux_lock
