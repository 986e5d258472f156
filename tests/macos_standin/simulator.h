// Control and inspection of the simulated macOS input system that stands in
// for the real services on builds without the macOS SDK. Tests drive it
// (inject events, refuse a tap, fail an assertion, post the will-sleep
// notification) and look at what the system was left with.
//
// The thread that calls reset() is the simulated main thread: its run loop is
// the main run loop, and pump() (called there) runs the tap callbacks of queued
// events and the blocks queued to the main operation queue.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/macos_standin/framework_names.h"

namespace standin {

// A fresh system: permission granted, a 1440 x 900 main display with the
// pointer at (100, 100), attached and shown, no taps, assertions or services,
// macOS 14.0, nothing queued. Objects the program still holds from before
// become unknown (using them is a fault).
void reset();

// ---- permission, display, pointer -------------------------------------------

void set_accessibility_permission(bool granted);
// Times the system asked the user for the permission (a prompting trust check
// while it was not granted).
int permission_prompts();
// Taps at kCGHIDEventTap refused to this process as to any that is not root;
// session-level taps still given with the permission.
void set_hid_taps_for_root_only(bool root_only);
// Another process (a password field, Terminal's Secure Keyboard Entry) holds
// Secure Event Input: key events reach the applications past every tap.
void set_secure_event_input(bool on);
void set_main_display(std::size_t width, std::size_t height);
// Another display, at `bounds` in global display coordinates; answers its id.
CGDirectDisplayID add_display(CGRect bounds);
// The display whose screen holds the program's window (0: no window).
void set_window_display(CGDirectDisplayID display);

struct PointerState {
    CGPoint position;
    bool associated;   // mouse movement moves the pointer
    int hide_level;    // hidden while above zero
    int hide_calls;
    int show_calls;
    int warp_calls;
    int associate_calls;
};
PointerState pointer();

// ---- events -----------------------------------------------------------------

// Queues a hardware event at the HID level, at `where` or at the pointer.
void hardware_event(CGEventType type, std::int64_t keycode = 0,
                    std::optional<CGPoint> where = std::nullopt);
// Queues a hardware pointer movement by (dx, dy); the pointer follows only
// while attached.
void move_mouse(double dx, double dy);
// Runs on the main thread what is queued for it (HID events through the taps,
// tap notifications, main-queue blocks) until nothing is left, then, as the
// main run loop is about to sleep, its kCFRunLoopBeforeWaiting observers;
// again while those queued more. Returns how many queued items ran.
int pump();
// Times the main run loop went to sleep (passes that ended in pump()).
int main_loop_sleeps();
// Observers scheduled on the main run loop now.
int main_loop_observers();

// An event that reached the applications.
struct Delivered {
    CGEventType type;
    CGPoint location;
    CGMouseButton button;
    std::int64_t keycode;
    bool synthetic;  // posted by the program rather than made by hardware
};
std::vector<Delivered> delivered();
// Events the program posted with CGEventPost, in order.
std::vector<Delivered> posted();
// Tap callback invocations, in order, with what the callback did.
struct CallbackCall {
    CGEventType type;
    bool synthetic;
    bool passed;
};
std::vector<CallbackCall> callback_calls();

// ---- taps -------------------------------------------------------------------

struct TapInfo {
    CFMachPortRef port;
    CGEventTapLocation location;
    CGEventTapPlacement placement;
    CGEventTapOptions options;
    CGEventMask mask;
    CGEventTapCallBack callback;
    void* user_info;
    bool enabled;
    bool valid;             // not invalidated
    bool on_main_run_loop;  // its source is scheduled there
    bool common_modes;      // ... in kCFRunLoopCommonModes
    int enable_calls;       // CGEventTapEnable(true) calls
    int disable_calls;      // CGEventTapEnable(false) calls
};
// Taps that still exist (someone holds a reference), in the order events visit
// them. An event that meets an enabled tap no run loop services is a fault:
// the real system holds every event for such a tap until it times out.
std::vector<TapInfo> taps();
// The system disables the tap and tells its callback (on the main thread, at
// the next pump) with kCGEventTapDisabledByTimeout or ...ByUserInput.
void time_out_tap(CFMachPortRef port);
void disable_tap_by_user_input(CFMachPortRef port);
// Runs `hook` once, on the calling thread, when CGEventTapEnable is next
// called with `enable`, before the tap changes: a way to make something happen
// exactly in the middle of the caller's work.
void before_next_tap_enable(bool enable, std::function<void()> hook);
// Failure injection: CFMachPortCreateRunLoopSource answers null.
void fail_run_loop_source(bool fail);
// The next event the program posts is lost on its way: no tap and no
// application sees it.
void lose_next_post();
// Failure injection: CGEventCreateMouseEvent answers null.
void fail_mouse_event_creation(bool fail);
// Failure injection: CFStringCreateWithCString answers null.
void fail_string_creation(bool fail);

// ---- run-loop timers ------------------------------------------------------------

// The time has come for every timer scheduled on the main run loop: each
// runs its callout once, on the calling (main) thread. Answers how many ran.
int fire_timers();
int main_loop_timers();

// ---- power assertions -----------------------------------------------------------

struct Assertion {
    IOPMAssertionID id;
    std::string type;
    IOPMAssertionLevel level;
    std::string name;
};
std::vector<Assertion> assertions();  // held now
int assertions_created();
int assertions_released();
// Failure injection: creating an assertion of this type fails.
void fail_assertion_type(const std::string& type);

// ---- HID services -----------------------------------------------------------

// A property value as the service stored it.
struct HidValue {
    enum class Kind { array, dictionary, number, string, other } kind;
    std::vector<HidValue> items;                           // array
    std::vector<std::pair<std::string, HidValue>> entries; // dictionary, in given order
    CFNumberType number_type = 0;
    std::int64_t number = 0;
    std::string text;
    friend bool operator==(const HidValue&, const HidValue&) = default;
};
// Adds a service; answers its index. A refusing service rejects every property.
int add_hid_service(std::uint32_t usage_page, std::uint32_t usage, bool refuses = false);
std::optional<HidValue> hid_property(int service, const std::string& key);
int hid_set_calls(int service);
// A property as the user or the system left it (the user's own key mapping).
void set_hid_property(int service, const std::string& key, const HidValue& value);
// The keyboard is unplugged: the client's service list no longer has it.
void unplug_hid_service(int service);
// Failure injection for the client and its service list.
void fail_hid_client(bool fail);
void fail_hid_services(bool fail);

// ---- AppKit: Touch Bar, workspace -----------------------------------------------

void set_os_version(int major, int minor, int patch = 0);
// NSTouchBar stops answering this class method (respondsToSelector: says no,
// and sending it raises), as on a system without it.
void withdraw_touchbar_method(const std::string& selector);
struct TouchBarCall {
    std::string selector;
    const void* bar;
    long long placement;      // presentations only
    const void* tray_item;    // presentations only
};
std::vector<TouchBarCall> touchbar_calls();
// DFRSystemModalShowsCloseBoxWhenFrontMost's arguments, in order; the system
// may also lack the function (it is not published).
std::vector<bool> close_box_settings();
void withdraw_close_box_function();
std::vector<const void*> presented_touchbars();
// Items of a touch bar's default item identifiers; empty optional if never set.
std::optional<std::size_t> touchbar_item_count(const void* bar);
// Reference count of a live object; 0 once freed.
long retain_count(const void* object);

// Posts NSWorkspaceWillSleepNotification on the workspace's notification
// centre; observers on the main queue run at the next pump.
void post_workspace_will_sleep();
int workspace_observers();
// Posts NSApplicationDidResignActiveNotification on the default notification
// centre (another app came to the front); main-queue observers run at the
// next pump.
void post_application_did_resign_active();
int application_observers();

// ---- bookkeeping -----------------------------------------------------------------

// Objects created and not yet freed, by kind ("CFString", "CGEvent",
// "NSTouchBar", ...), leaving out the system's own singletons.
std::map<std::string, int> live_objects();
int live_objects(std::string_view kind);
// The calls that change the system's state, in order: the tap calls, run-loop
// scheduling, pointer, assertions, HID properties, Touch Bar and observer
// messages, e.g. "CGEventTapEnable(true)" or
// "IOPMAssertionRelease(PreventUserIdleDisplaySleep)".
std::vector<std::string> journal();
// Misuse seen so far: over-release, unknown objects, wrong types, messages
// the class does not answer on this OS version, AppKit off the main thread.
std::vector<std::string> faults();

}  // namespace standin
