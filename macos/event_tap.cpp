#include "macos/event_tap.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "diag/key_stream.h"
#include "macos/input_lock.h"

namespace macos {

std::atomic<CFMachPortRef> TAP_RAW{nullptr};
std::atomic<std::uint8_t> PRESS_STATE{input::PRESS_IDLE};
std::atomic<std::uint8_t> PRESS_BTN{0};
std::atomic<bool> SYNTHETIC_FLAG{false};

namespace {

CGEventType down_type(input::Button button) {
    return button == input::Button::right ? kCGEventRightMouseDown : kCGEventLeftMouseDown;
}

void start_press_thread(input::Press press) {
    try {
        std::thread(deliver_held_press, static_cast<std::uint32_t>(down_type(press.button)),
                    CGPoint{press.where.x, press.where.y})
            .detach();
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "failed to spawn thread: %s\n", e.what());
        std::abort();
    }
}

// The program's own copies carry this in their source's user data, which the
// system keeps on an event all the way through the taps.
constexpr std::int64_t OWN_COPY_MARK = 0x51756f7276656c6e;

bool post_press(input::Press press) {
    const CGEventRef copy = CGEventCreateMouseEvent(
        nullptr, down_type(press.button), CGPoint{press.where.x, press.where.y},
        press.button == input::Button::right ? kCGMouseButtonRight : kCGMouseButtonLeft);
    if (!copy) return false;
    CGEventSetIntegerValueField(copy, kCGEventSourceUserData, OWN_COPY_MARK);
    // Posted at the HID level it runs through this program's tap first, which
    // lets it through by its mark while the flag is raised.
    CGEventPost(kCGHIDEventTap, copy);
    CFRelease(copy);
    return true;
}

bool filtering() { return TAP_RAW.load() != nullptr; }

constinit input::HeldPress PRESS_RULE{{PRESS_STATE, PRESS_BTN, SYNTHETIC_FLAG},
                                      {&start_press_thread, &post_press, &filtering}};

CGEventRef fate(input::Fate f, CGEventRef event) {
    return f == input::Fate::pass ? event : nullptr;
}

// The system turned the tap off because a callback took too long: turn it on
// again, unless the lock is being released meanwhile (then it must stay off).
void reenable_tap() {
    const CFMachPortRef port = TAP_RAW.load();
    if (!port) return;
    CGEventTapEnable(port, true);
    if (TAP_RAW.load() != port) CGEventTapEnable(port, false);
}

void offer_key(CGEventRef event, bool down) {
    const auto vk = static_cast<std::uint32_t>(CGEventGetIntegerValueField(event, kCGKeyboardEventKeycode));
    diag::offer(diag::KeySeen{vk, down});
}

}  // namespace

input::HeldPress& press_rule() { return PRESS_RULE; }

CGEventRef tap_callback(CGEventTapProxy, CGEventType type, CGEventRef event, void*) {
    switch (type) {
    case kCGEventTapDisabledByTimeout:
        reenable_tap();
        return event;
    case kCGEventTapDisabledByUserInput:
        // The system will not filter for us again: left so, keys would flow
        // while the pointer stays pinned and the page shows the lock. The
        // lock ends as a whole instead, and the page is told.
        if (TAP_RAW.load()) end_lock_for_the_system();
        return nullptr;
    case kCGEventLeftMouseDown:
    case kCGEventRightMouseDown: {
        const auto button = type == kCGEventRightMouseDown ? input::Button::right : input::Button::left;
        const auto origin = CGEventGetIntegerValueField(event, kCGEventSourceUserData) == OWN_COPY_MARK
                                ? input::Origin::own_copy
                                : input::Origin::device;
        return fate(PRESS_RULE.mouse_down(button, origin,
                                          [event] {
                                              const CGPoint at = CGEventGetLocation(event);
                                              return input::Point{at.x, at.y};
                                          }),
                    event);
    }
    case kCGEventLeftMouseUp:
        return fate(PRESS_RULE.mouse_up(input::Button::left), event);
    case kCGEventRightMouseUp:
        return fate(PRESS_RULE.mouse_up(input::Button::right), event);
    case kCGEventLeftMouseDragged:
    case kCGEventRightMouseDragged:
        return fate(PRESS_RULE.drag(), event);
    case kCGEventKeyDown:
    case kCGEventFlagsChanged:
        offer_key(event, true);
        return nullptr;
    case kCGEventKeyUp:
        offer_key(event, false);
        return nullptr;
    default:
        return nullptr;
    }
}

void deliver_held_press(std::uint32_t type, CGPoint location) {
    PRESS_RULE.deliver(input::Press{type == kCGEventRightMouseDown ? input::Button::right : input::Button::left,
                                    {location.x, location.y}});
}

}  // namespace macos
