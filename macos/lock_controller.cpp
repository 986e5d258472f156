#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "macos/apple_api.h"
#include "macos/event_tap.h"
#include "macos/input_lock.h"
#include "macos/shims/shims.h"

namespace macos {

namespace {

template <class T>
struct Guarded {
    std::mutex lock;
    std::optional<T> value;
};

// The tap's port as CGEventTapCreate gave it. Letting go of a TapPort does
// nothing to the port: the callback may still be reading it through TAP_RAW
// on the main thread while another thread unlocks.
struct TapPort {
    CFMachPortRef port;
};

// Lock order: TAP_PORT, then SLEEP_ASSERTION, then DISPLAY_ASSERTION.
Guarded<TapPort> TAP_PORT;
Guarded<IOPMAssertionID> SLEEP_ASSERTION;
Guarded<IOPMAssertionID> DISPLAY_ASSERTION;

constexpr const char* system_sleep_type = "PreventUserIdleSystemSleep";
constexpr const char* display_sleep_type = "PreventUserIdleDisplaySleep";
constexpr const char* assertion_name = "Quorvelin is active";

CFStringRef constant_string(const char* text) {
    const CFStringRef s = CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingUTF8);
    if (!s) {
        std::fprintf(stderr, "out of memory creating \"%s\"\n", text);
        std::abort();
    }
    return s;
}

void take_assertion(CFStringRef type, CFStringRef name, Guarded<IOPMAssertionID>& slot) {
    IOPMAssertionID id = 0;
    if (IOPMAssertionCreateWithName(type, kIOPMAssertionLevelOn, name, &id) != kIOReturnSuccess) return;
    std::lock_guard<std::mutex> guard(slot.lock);
    slot.value = id;
}

void release_assertion(Guarded<IOPMAssertionID>& slot) {
    std::optional<IOPMAssertionID> id;
    {
        std::lock_guard<std::mutex> guard(slot.lock);
        id = std::exchange(slot.value, std::nullopt);
    }
    if (id) IOPMAssertionRelease(*id);
}

void pin_pointer() {
    const CGDirectDisplayID display = CGMainDisplayID();
    const CGPoint centre{static_cast<double>(CGDisplayPixelsWide(display)) * 0.5,
                         static_cast<double>(CGDisplayPixelsHigh(display)) * 0.5};
    CGWarpMouseCursorPosition(centre);
    CGAssociateMouseAndMouseCursorPosition(false);
    CGDisplayHideCursor(display);
}

}  // namespace

std::string_view lock_input() {
    std::lock_guard<std::mutex> guard(TAP_PORT.lock);
    if (TAP_PORT.value) return LOCK_OK;

    const CFMachPortRef port = CGEventTapCreate(kCGHIDEventTap, kCGHeadInsertEventTap, kCGEventTapOptionDefault,
                                                EVENT_MASK, tap_callback, nullptr);
    if (!port) return LOCK_NO_PERMISSION;
    const CFRunLoopSourceRef source = CFMachPortCreateRunLoopSource(kCFAllocatorDefault, port, 0);
    if (!source) return LOCK_NO_PERMISSION;
    // The current run loop is not ours to release: it comes from a Get call.
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopCommonModes);
    CGEventTapEnable(port, true);
    TAP_RAW.store(port);

    capslock_disable();
    pin_pointer();

    const CFStringRef system_sleep = constant_string(system_sleep_type);
    const CFStringRef display_sleep = constant_string(display_sleep_type);
    const CFStringRef name = constant_string(assertion_name);
    take_assertion(system_sleep, name, SLEEP_ASSERTION);
    take_assertion(display_sleep, name, DISPLAY_ASSERTION);
    CFRelease(system_sleep);
    CFRelease(display_sleep);
    CFRelease(name);

    sleep_observer_install(on_workspace_will_sleep);
    TAP_PORT.value = TapPort{port};
    CFRelease(source);  // the run loop keeps it scheduled
    return LOCK_OK;
}

void unlock_input() {
    press_rule().reset();
    {
        std::lock_guard<std::mutex> guard(TAP_PORT.lock);
        const std::optional<TapPort> tap = std::exchange(TAP_PORT.value, std::nullopt);
        // Forgotten before it is disabled: a time-out re-enable racing this
        // sees the change and turns the tap off again.
        TAP_RAW.store(nullptr);
        if (tap) CGEventTapEnable(tap->port, false);
    }
    // Again, now that no callback can start a press: one that was being
    // tracked or delivered while the tap went away leaves nothing behind.
    press_rule().reset();
    capslock_enable();
    CGAssociateMouseAndMouseCursorPosition(true);
    CGDisplayShowCursor(CGMainDisplayID());
    sleep_observer_uninstall();
    release_assertion(SLEEP_ASSERTION);
    release_assertion(DISPLAY_ASSERTION);
}

bool is_locked() {
    std::lock_guard<std::mutex> guard(TAP_PORT.lock);
    return TAP_PORT.value.has_value();
}

}  // namespace macos
