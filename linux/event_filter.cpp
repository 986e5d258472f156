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

namespace {

// Only a button or a motion can be made up from a touch: nothing else is asked about its device.
bool made_up_from_touch(const GdkEvent* event) {
    const bool pointer =
        event->type == GDK_BUTTON_PRESS || event->type == GDK_BUTTON_RELEASE || event->type == GDK_MOTION_NOTIFY;
    return pointer && from_touch(event);
}

}  // namespace

EventKind classify(const GdkEvent* event) { return classify(event, made_up_from_touch(event)); }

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

bool touch_only(const std::vector<PointingDevice>& devices) {
    bool touchscreen = false;
    for (const PointingDevice& device : devices) {
        switch (device.source) {
        case GDK_SOURCE_TOUCHSCREEN:
            touchscreen = true;
            break;
        case GDK_SOURCE_MOUSE:
        case GDK_SOURCE_TOUCHPAD:
        case GDK_SOURCE_TRACKPOINT:
            if (!device.made_up) return false;
            break;
        default:  // pens, erasers, cursors of a tablet, keyboards
            break;
        }
    }
    return touchscreen;
}

void EventFilter::pass_if(input::Fate fate, GdkEvent* event) const {
    if (fate == input::Fate::pass) hooks_.pass_on(event);
}

void EventFilter::press(input::Button button, GdkEvent* event) const {
    const auto origin = hooks_.own_copy(event->button) ? input::Origin::own_copy : input::Origin::device;
    pass_if(rule_.mouse_down(button, origin,
                             [&] {
                                 hooks_.press_held(event->button);
                                 return input::Point{event->button.x_root, event->button.y_root};
                             }),
            event);
}

void EventFilter::touch_as_button(GdkEvent* event) const {
    switch (event->type) {
    case GDK_BUTTON_PRESS:
        if (event->button.button != LEFT_BUTTON) return;
        if (!event->button.send_event) touch_down_ = input::Point{event->button.x_root, event->button.y_root};
        press(input::Button::left, event);
        return;
    case GDK_BUTTON_RELEASE:
        if (event->button.button != LEFT_BUTTON) return;
        touch_down_.reset();
        pass_if(rule_.mouse_up(input::Button::left), event);
        return;
    case GDK_MOTION_NOTIFY: {  // only while the finger is down (operator())
        hooks_.pointer_moved(event->motion);
        const double dx = event->motion.x_root - touch_down_->x, dy = event->motion.y_root - touch_down_->y;
        if (dx * dx + dy * dy > TOUCH_SLOP * TOUCH_SLOP) return give_up_touch(event);
        pass_if(rule_.drag(), event);
        return;
    }
    default:
        return;
    }
}

void EventFilter::give_up_touch(const GdkEvent* event) const {
    touch_down_.reset();
    if (rule_.give_up() != input::PRESS_DELIVERED) return;
    // The page has the press: its release, where the finger is, on the
    // window the touch was over.
    GdkEvent* release = gdk_event_new(GDK_BUTTON_RELEASE);
    if (event->any.window) release->button.window = GDK_WINDOW(g_object_ref(event->any.window));
    release->button.send_event = TRUE;
    release->button.time = gdk_event_get_time(event);
    gdk_event_get_coords(event, &release->button.x, &release->button.y);
    gdk_event_get_root_coords(event, &release->button.x_root, &release->button.y_root);
    release->button.button = LEFT_BUTTON;
    release->button.state = GDK_BUTTON1_MASK;
    if (GdkDevice* device = gdk_event_get_device(event)) gdk_event_set_device(release, device);
    hooks_.pass_on(release);
    gdk_event_free(release);
}

void EventFilter::operator()(GdkEvent* event) const {
    const bool touch = made_up_from_touch(event);
    // A touch on a seat with nothing else to point with: its first finger,
    // held still, is the way out. Found when it goes down, followed until
    // it is lifted or given up.
    if (touch &&
        (touch_down_ || (event->type == GDK_BUTTON_PRESS && hooks_.touch_only_seat && hooks_.touch_only_seat())))
        return touch_as_button(event);
    // Another finger down, or the compositor taking the touch back for
    // itself (KWin cancels one of three fingers and more): no longer one
    // still finger.
    if (touch_down_ && ((event->type == GDK_TOUCH_BEGIN && !gdk_event_get_pointer_emulated(event)) ||
                        event->type == GDK_TOUCH_CANCEL))
        return give_up_touch(event);
    const EventKind kind = classify(event, touch);
    switch (kind) {
    case EventKind::other:
        hooks_.pass_on(event);
        return;
    case EventKind::key_down:
    case EventKind::key_up:
        hooks_.offer_key(diag::KeySeen{event->key.hardware_keycode, event->type != GDK_KEY_RELEASE});
        return;
    case EventKind::press_left:
        press(input::Button::left, event);
        return;
    case EventKind::press_right:
        press(input::Button::right, event);
        return;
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
