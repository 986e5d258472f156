#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "macos/apple_api.h"
#include "macos/event_tap.h"
#include "macos/input_lock.h"
#include "macos/secure_input_watch.h"
#include "macos/shims/objc_seam.h"
#include "macos/shims/shims.h"

namespace macos {

namespace {

template <class T>
struct Guarded {
    std::mutex lock;
    std::optional<T> value;
};

// The tap's port as CGEventTapCreate gave it, the run-loop source made for it
// and the run loop that services it (from a Get call: not ours to release).
// The port and the source are owned references.
struct TapPort {
    CFMachPortRef port;
    CFRunLoopSourceRef source;
    CFRunLoopRef loop;
};

// Lock order: TAP_PORT, then SLEEP_ASSERTION, then DISPLAY_ASSERTION.
Guarded<TapPort> TAP_PORT;
// Taps unlocked off the main thread, disabled and waiting to be let go of
// there: the callback, which runs on the main thread, may be holding the port
// it read from TAP_RAW at that moment. Guarded by TAP_PORT's lock.
std::vector<TapPort> RETIRED;

// Apple's documentation of CGEventTapCreate has only root place a tap at
// the HID level; with the Accessibility permission alone the session level
// may be what is given. The held press's copy, posted at the HID level,
// passes a session tap too.
CFMachPortRef create_tap() {
    for (const CGEventTapLocation where : {kCGHIDEventTap, kCGSessionEventTap})
        if (const CFMachPortRef port = CGEventTapCreate(where, kCGHeadInsertEventTap, kCGEventTapOptionDefault,
                                                        EVENT_MASK, tap_callback, nullptr))
            return port;
    return nullptr;
}

// Asking with the prompt has the system list the program in the
// Accessibility settings, where the user expects to find it. Once per run of
// refusals: the page asks again each time its window comes back to the front.
// Guarded by TAP_PORT's lock.
bool ASKED = false;

void ask_for_permission() {
    if (std::exchange(ASKED, true)) return;
    const void* keys[] = {kAXTrustedCheckOptionPrompt};
    const void* values[] = {kCFBooleanTrue};
    const CFDictionaryRef options = CFDictionaryCreate(kCFAllocatorDefault, keys, values, 1,
                                                       &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    if (!options) return;
    AXIsProcessTrustedWithOptions(options);
    CFRelease(options);
}

bool on_main_thread() { return CFRunLoopGetCurrent() == CFRunLoopGetMain(); }

// Unschedules, invalidates and releases a disabled tap, so that a hundred lock
// cycles hold what one does. Main thread only.
void let_go(const TapPort& tap) {
    CFRunLoopRemoveSource(tap.loop, tap.source, kCFRunLoopCommonModes);
    CFMachPortInvalidate(tap.port);
    CFRelease(tap.source);
    CFRelease(tap.port);
}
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

// The window goes full screen on the screen it is on, and the held press's
// copy is posted where the pointer is: the pointer must be on that screen, or
// the press lands outside the page and there is no way out.
CGRect window_screen() {
    if (const CGDirectDisplayID display = objc::window_display()) {
        const CGRect bounds = CGDisplayBounds(display);
        if (bounds.size.width > 0 && bounds.size.height > 0) return bounds;
    }
    return CGDisplayBounds(CGMainDisplayID());
}

void pin_pointer() {
    const CGRect screen = window_screen();
    // Global display coordinates: a second display's origin is not (0, 0).
    CGWarpMouseCursorPosition(CGPoint{screen.origin.x + screen.size.width * 0.5,
                                      screen.origin.y + screen.size.height * 0.5});
    CGAssociateMouseAndMouseCursorPosition(false);
    CGDisplayHideCursor(CGMainDisplayID());  // the display is not used: hidden on all
}

}  // namespace

std::string_view lock_input() {
    std::lock_guard<std::mutex> guard(TAP_PORT.lock);
    for (const TapPort& old : std::exchange(RETIRED, {})) let_go(old);  // this is the main thread
    if (TAP_PORT.value) return LOCK_OK;
    // The tap would get no key at all: "ok" would be a lock that keys pass.
    if (secure_input_on()) return LOCK_SECURE_INPUT;

    const CFMachPortRef port = create_tap();
    if (!port) {
        ask_for_permission();
        return LOCK_NO_PERMISSION;
    }
    const CFRunLoopSourceRef source = CFMachPortCreateRunLoopSource(kCFAllocatorDefault, port, 0);
    if (!source) {
        // A tap is enabled when created: left so, with no run loop to service
        // it, it would hold up every input event of the system until it timed out.
        CGEventTapEnable(port, false);
        CFMachPortInvalidate(port);
        CFRelease(port);
        return LOCK_NO_PERMISSION;
    }
    const CFRunLoopRef loop = CFRunLoopGetCurrent();
    CFRunLoopAddSource(loop, source, kCFRunLoopCommonModes);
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
    resign_observer_install(on_application_resigned_active);
    watch_secure_input();
    TAP_PORT.value = TapPort{port, source, loop};
    ASKED = false;
    return LOCK_OK;
}

void unlock_input() {
    press_rule().reset();
    std::vector<TapPort> done;
    {
        std::lock_guard<std::mutex> guard(TAP_PORT.lock);
        const std::optional<TapPort> tap = std::exchange(TAP_PORT.value, std::nullopt);
        // Forgotten before it is disabled: a time-out re-enable racing this
        // sees the change and turns the tap off again.
        TAP_RAW.store(nullptr);
        if (tap) {
            CGEventTapEnable(tap->port, false);
            RETIRED.push_back(*tap);
        }
        if (on_main_thread()) done = std::exchange(RETIRED, {});
    }
    // Again, now that no callback can start a press: one that was being
    // tracked or delivered while the tap went away leaves nothing behind.
    press_rule().reset();
    stop_watching_secure_input();
    for (const TapPort& tap : done) let_go(tap);
    capslock_enable();
    CGAssociateMouseAndMouseCursorPosition(true);
    CGDisplayShowCursor(CGMainDisplayID());
    sleep_observer_uninstall();
    resign_observer_uninstall();
    release_assertion(SLEEP_ASSERTION);
    release_assertion(DISPLAY_ASSERTION);
}

bool is_locked() {
    std::lock_guard<std::mutex> guard(TAP_PORT.lock);
    return TAP_PORT.value.has_value();
}

}  // namespace macos
