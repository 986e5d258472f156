// Internals of the simulated macOS system shared by its source files.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include "tests/macos_standin/simulator.h"

namespace standin::detail {

// Every object the simulated frameworks hand out (CoreFoundation types,
// events, taps, Objective-C objects) is a Node kept in one registry, so that
// retains and releases can be counted and misuse reported instead of crashing.
struct Node {
    virtual ~Node() = default;
    virtual std::string kind() const = 0;
    // Objects this one holds a reference to; released when it is freed.
    virtual std::vector<const void*> children() const { return {}; }
};

struct Entry {
    std::unique_ptr<Node> node;
    long refs = 1;
    bool system = false;  // a singleton of the system: never freed, not counted
};

struct MainTask {
    std::function<void()> run;
};
struct HidEvent {
    CGEventRef event;  // one reference held by the queue
};
struct TapNotice {
    CFMachPortRef port;
    CGEventType type;
};
using Item = std::variant<HidEvent, TapNotice, MainTask>;

struct Observer {
    const void* center;
    const void* token;
    std::string name;
    void (*handler)();
};

struct ServiceState {
    std::uint32_t page;
    std::uint32_t usage;
    bool refuses;
    const void* object;  // the service client, owned by the system
    const void* registry_id;  // a CFNumber, owned by the system
    std::map<std::string, HidValue> properties;
    int set_calls = 0;
    bool gone = false;  // unplugged: no longer among the client's services
};

struct System {
    std::mutex mutex;
    std::thread::id main_thread;
    std::unordered_map<const void*, Entry> objects;
    std::vector<std::string> faults;
    std::vector<std::string> journal;

    bool permission = true;
    bool hid_taps_for_root_only = false;
    bool secure_event_input = false;
    int permission_prompts = 0;
    std::size_t display_width = 1440;
    std::size_t display_height = 900;
    std::map<CGDirectDisplayID, CGRect> other_displays;  // besides the main display, 1
    CGDirectDisplayID window_display = 0;                 // 0: the program has no window on screen
    PointerState pointer{};

    std::vector<CFMachPortRef> tap_order;
    std::optional<bool> hook_enable;  // which CGEventTapEnable call the hook waits for
    std::function<void()> tap_enable_hook;
    CFRunLoopRef main_run_loop = nullptr;
    int main_loop_sleeps = 0;
    std::map<std::thread::id, CFRunLoopRef> other_run_loops;
    bool fail_run_loop_source = false;
    bool fail_mouse_event = false;
    bool fail_strings = false;
    bool lose_next_post = false;

    std::deque<Item> queue;
    std::vector<Delivered> delivered;
    std::vector<Delivered> posted;
    std::vector<CallbackCall> callback_calls;

    std::map<IOPMAssertionID, Assertion> assertions;
    IOPMAssertionID next_assertion = 0x1000;
    int assertions_created = 0;
    int assertions_released = 0;
    std::set<std::string> failing_assertion_types;

    std::vector<ServiceState> services;
    bool fail_hid_client = false;
    bool fail_hid_services = false;

    int os_major = 14, os_minor = 0, os_patch = 0;
    std::vector<TouchBarCall> touchbar_calls;
    std::vector<bool> close_box_settings;
    bool close_box_function = true;
    std::vector<const void*> presented;
    std::map<std::string, const void*> classes;
    std::set<std::string> selectors;
    std::set<std::string> withdrawn_selectors;
    const void* workspace = nullptr;
    const void* workspace_center = nullptr;
    const void* main_queue = nullptr;
    const void* will_sleep_name = nullptr;
    const void* default_center = nullptr;
    const void* resign_active_name = nullptr;
    std::vector<Observer> observers;
};

System& sys();

// Everything below expects sys().mutex to be held.
template <class T>
T* make(System& s, std::unique_ptr<T> node, bool system = false) {
    T* raw = node.get();
    s.objects.emplace(static_cast<const void*>(raw), Entry{std::move(node), 1, system});
    return raw;
}
Node* find(System& s, const void* object);
template <class T>
T* find_as(System& s, const void* object) {
    return dynamic_cast<T*>(find(s, object));
}
void retain(System& s, const void* object);
void release(System& s, const void* object);
void fault(System& s, std::string what);
void note(System& s, std::string call);
bool on_main_thread(const System& s);
std::optional<std::string> text_of(System& s, const void* string);
bool is_framework_constant(const void* object);
void objc_reset(System& s);  // sets up the Objective-C side of a fresh system
// A CoreFoundation value as plain data, and back (a new owned object).
std::optional<HidValue> snapshot(System& s, const void* object);
const void* materialize(System& s, const HidValue& value, bool mutable_containers = false);

}  // namespace standin::detail

// The node types behind the opaque references of apple_api.h.
struct StandinCFString : standin::detail::Node {
    std::string text;
    std::string kind() const override { return "CFString"; }
};
struct StandinCFNumber : standin::detail::Node {
    CFNumberType type = 0;
    std::int64_t value = 0;
    std::string kind() const override { return "CFNumber"; }
};
struct StandinCFArray : standin::detail::Node {
    std::vector<const void*> items;
    std::string label = "CFArray";  // "NSArray" when made through Objective-C
    std::string kind() const override { return label; }
    std::vector<const void*> children() const override { return items; }
};
struct StandinCFDictionary : standin::detail::Node {
    std::vector<std::pair<const void*, const void*>> entries;
    bool is_mutable = false;
    std::string kind() const override { return "CFDictionary"; }
    std::vector<const void*> children() const override {
        std::vector<const void*> all;
        for (const auto& [key, value] : entries) {
            all.push_back(key);
            all.push_back(value);
        }
        return all;
    }
};
struct StandinCFData : standin::detail::Node {
    std::vector<std::uint8_t> bytes;
    std::string kind() const override { return "CFData"; }
};
struct StandinCFRunLoopTimer : standin::detail::Node {
    CFRunLoopTimerCallBack callout = nullptr;
    void* info = nullptr;
    CFTimeInterval interval = 0;
    bool valid = true;
    std::string kind() const override { return "CFRunLoopTimer"; }
};
struct StandinCFMachPort : standin::detail::Node {
    CGEventTapLocation location{};
    CGEventTapPlacement placement{};
    CGEventTapOptions options{};
    CGEventMask mask = 0;
    CGEventTapCallBack callback = nullptr;
    void* user_info = nullptr;
    bool enabled = false;
    bool valid = true;  // until CFMachPortInvalidate
    int enable_calls = 0;
    int disable_calls = 0;
    std::string kind() const override { return "CFMachPort"; }
};
struct StandinCFRunLoopSource : standin::detail::Node {
    CFMachPortRef port = nullptr;
    std::string kind() const override { return "CFRunLoopSource"; }
    std::vector<const void*> children() const override { return {port}; }
};
struct StandinCFRunLoopObserver : standin::detail::Node {
    CFOptionFlags activities = 0;
    bool repeats = false;
    CFRunLoopObserverCallBack callout = nullptr;
    void* info = nullptr;
    bool valid = true;  // a one-shot observer is invalidated after its call
    std::string kind() const override { return "CFRunLoopObserver"; }
};
struct StandinCFRunLoop : standin::detail::Node {
    std::vector<std::pair<CFRunLoopSourceRef, bool>> sources;  // source, in common modes
    std::vector<std::pair<CFRunLoopObserverRef, bool>> observers;  // observer, in common modes
    std::vector<CFRunLoopTimerRef> timers;
    std::string kind() const override { return "CFRunLoop"; }
    std::vector<const void*> children() const override {
        std::vector<const void*> all(timers.begin(), timers.end());
        for (const auto& [source, common] : sources) all.push_back(source);
        for (const auto& [observer, common] : observers) all.push_back(observer);
        return all;
    }
};
// Immutable once made, so reading it needs no lock.
struct StandinCGEvent : standin::detail::Node {
    CGEventType type = kCGEventNull;
    CGPoint location{};
    CGMouseButton button = kCGMouseButtonLeft;
    std::int64_t keycode = 0;
    std::int64_t user_data = 0;  // kCGEventSourceUserData: none on a device's events
    bool synthetic = false;
    std::string kind() const override { return "CGEvent"; }
};
struct StandinIOHIDEventSystemClient : standin::detail::Node {
    std::string kind() const override { return "IOHIDEventSystemClient"; }
};
struct StandinIOHIDServiceClient : standin::detail::Node {
    int index = 0;
    std::string kind() const override { return "IOHIDServiceClient"; }
};
