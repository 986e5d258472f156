// The simulated CoreFoundation, CoreGraphics and IOKit services.
#include <algorithm>
#include <cstring>

#include "tests/macos_standin/system.h"

using namespace standin::detail;

namespace standin::detail {

// The object is created at the first call, once even if threads race for it, and never destroyed.
// Code that runs during static destruction can still reach it.
System& sys() {
    static System* const system = new System;
    return *system;
}

// A handle is just a key into the table and is not dereferenced, so a freed or foreign pointer
// gives null instead of undefined behaviour. Like the other helpers here it expects the caller to
// hold the mutex.
Node* find(System& s, const void* object) {
    auto it = s.objects.find(object);
    return it == s.objects.end() ? nullptr : it->second.node.get();
}

// A fault is recorded and execution goes on; nothing is thrown. Tests see misuse by reading
// faults() afterwards.
void fault(System& s, std::string what) { s.faults.push_back(std::move(what)); }

void note(System& s, std::string call) { s.journal.push_back(std::move(call)); }

// Framework constants are not in the table and carry no count, so they are let through before the
// lookup would call them unknown.
void retain(System& s, const void* object) {
    if (is_framework_constant(object)) return;
    auto it = s.objects.find(object);
    if (it == s.objects.end()) {
        fault(s, "retain of an unknown or freed object");
        return;
    }
    ++it->second.refs;
}

// Drops one reference and frees the object at zero, then releases what it held. The second release
// of a freed object finds no entry and becomes a fault instead of a crash.
void release(System& s, const void* object) {
    if (is_framework_constant(object)) return;
    auto it = s.objects.find(object);
    if (it == s.objects.end()) {
        fault(s, "release of an unknown or freed object");
        return;
    }
    Entry& entry = it->second;
    if (--entry.refs > 0) return;
    if (entry.system) {
        fault(s, "over-release of the system's " + entry.node->kind());
        // The object is kept and its count put back to 1, so one extra release gives one fault and
        // the shared object stays usable for the rest of the test.
        entry.refs = 1;
        return;
    }
    // The list is copied out because erasing the entry destroys the node it comes from.
    const std::vector<const void*> children = entry.node->children();
    // A dead tap must also leave tap_order, which holds bare pointers without references.
    if (dynamic_cast<StandinCFMachPort*>(entry.node.get()))
        std::erase(s.tap_order, static_cast<CFMachPortRef>(const_cast<void*>(object)));
    s.objects.erase(it);
    // The children go last, when the parent is already out of the table. Freeing a run-loop
    // source, for example, releases its port, and if that was the final reference the tap
    // disappears in the same call.
    for (const void* child : children)
        if (child) release(s, child);
}

// The main thread is the one that last called reset(), not necessarily the one that entered
// main().
bool on_main_thread(const System& s) { return std::this_thread::get_id() == s.main_thread; }

std::optional<std::string> text_of(System& s, const void* string) {
    if (auto* str = find_as<StandinCFString>(s, string)) return str->text;
    return std::nullopt;
}

}  // namespace standin::detail

namespace {

// Stand-ins of the constant objects and tables that the frameworks export.
const StandinCFString common_modes_string = [] {
    StandinCFString s;
    s.text = "kCFRunLoopCommonModes";
    return s;
}();

// The comparison is by address, so only kCFRunLoopCommonModes itself counts and the text of the
// mode is not looked at.
bool is_common_modes(CFRunLoopMode mode) { return mode == &common_modes_string; }

// Moves, keys and scrolling fall to the default, the left button, whose value is 0.
CGMouseButton button_of(CGEventType type) {
    switch (type) {
    case kCGEventRightMouseDown:
    case kCGEventRightMouseUp:
    case kCGEventRightMouseDragged: return kCGMouseButtonRight;
    case kCGEventOtherMouseDown:
    case kCGEventOtherMouseUp:
    case kCGEventOtherMouseDragged: return kCGMouseButtonCenter;
    default: return kCGMouseButtonLeft;
    }
}

// The event starts with one reference, which belongs to whoever asked for it. For queued hardware
// events that reference passes to the queue and is dropped after the event has run.
CGEventRef new_event(System& s, CGEventType type, CGPoint where, CGMouseButton button,
                     std::int64_t keycode, bool synthetic) {
    auto event = std::make_unique<StandinCGEvent>();
    event->type = type;
    event->location = where;
    event->button = button;
    event->keycode = keycode;
    event->synthetic = synthetic;
    return make(s, std::move(event));
}

// Copies the fields, so the logs stay readable after the event is freed.
standin::Delivered describe(const StandinCGEvent& e) {
    return standin::Delivered{e.type, e.location, e.button, e.keycode, e.synthetic};
}

// Looks for a source of this port on the given loop. common may be null; it is written only when a
// source is found, so the caller must set a default first.
bool scheduled_on(System& s, CFRunLoopRef loop, CFMachPortRef port, bool* common) {
    auto* rl = find_as<StandinCFRunLoop>(s, loop);
    if (!rl) return false;
    for (const auto& [source, in_common] : rl->sources) {
        auto* src = find_as<StandinCFRunLoopSource>(s, source);
        if (src && src->port == port) {
            if (common) *common = in_common;
            return true;
        }
    }
    return false;
}

bool wants(CGEventMask mask, CGEventType type) {
    // The bound comes first because shifting a 64-bit value by 64 or more is undefined, and the
    // tap-disabled types are near 0xFFFFFFFF. For key down, type 10, the mask 0x400 shifts down to
    // 1 and the tap wants it.
    return type < 64 && ((mask >> static_cast<unsigned>(type)) & 1u) != 0;
}

// An event made at the HID level meets the HID-level taps first, then the
// session-level ones (Apple's documentation of CGEventTapLocation: a session
// tap sees events "where HID system and remote control events enter a login
// session"), each level in its own insertion order.
std::vector<CFMachPortRef> visiting_order(System& s) {
    // One pass over tap_order for each level keeps the order within a level. With a session tap A
    // ahead of a HID tap B in the list, the result is B, A.
    std::vector<CFMachPortRef> order;
    for (CGEventTapLocation level : {kCGHIDEventTap, kCGSessionEventTap, kCGAnnotatedSessionEventTap})
        for (CFMachPortRef port : s.tap_order)
            if (auto* tap = find_as<StandinCFMachPort>(s, port); tap && tap->location == level) order.push_back(port);
    return order;
}

// Runs one queued event through the taps and consumes the queue's reference to it. The mutex is
// taken in short stretches and is never held while a callback runs.
void run_hid_event(CGEventRef event) {
    System& s = sys();
    std::vector<CFMachPortRef> order;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // The list is a copy, so callbacks may create or free taps without disturbing the loop
        // below. A tap created during the event does not see that event.
        order = visiting_order(s);
    }
    bool passed = true;
    {
        // While a process holds Secure Event Input, keyboard events go to the
        // applications without meeting any tap (Apple's Technical Note
        // TN2150: secure input keeps them from every event tap).
        std::lock_guard<std::mutex> lock(s.mutex);
        // Emptying the order leaves passed true, so the key press is still delivered; it merely
        // meets no callback.
        const CGEventType type = event->type;
        if (s.secure_event_input && (type == kCGEventKeyDown || type == kCGEventKeyUp || type == kCGEventFlagsChanged))
            order.clear();
    }
    for (CFMachPortRef port : order) {
        CGEventTapCallBack callback = nullptr;
        void* user_info = nullptr;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            auto* tap = find_as<StandinCFMachPort>(s, port);
            // Checked again for each tap and not once at the start, since an earlier callback may
            // have disabled, invalidated or freed a later tap in the list.
            if (!tap || !tap->enabled || !tap->valid) continue;
            // A tap whose source sits only on another thread's loop fails this test as well. The
            // event skips the tap and continues, so a test gets a fault and not a hang.
            if (!scheduled_on(s, s.main_run_loop, port, nullptr)) {
                fault(s, "an enabled tap that no run loop services held up an event");
                continue;
            }
            if (!wants(tap->mask, event->type)) continue;
            // The pointers are copied under the lock and called after it is gone. A callback that
            // calls CGEventTapEnable or CGEventPost needs the same mutex and would deadlock
            // otherwise.
            callback = tap->callback;
            user_info = tap->user_info;
        }
        CGEventRef result = callback(reinterpret_cast<CGEventTapProxy>(port), event->type, event,
                                     user_info);
        std::lock_guard<std::mutex> lock(s.mutex);
        s.callback_calls.push_back({event->type, event->synthetic, result != nullptr});
        // Null swallows the event: later taps do not see it and it is missing from delivered().
        // Leaving the loop ends this lock before the next one is taken.
        if (!result) {
            passed = false;
            break;
        }
        if (result != event) fault(s, "a tap callback returned a different event");
    }
    std::lock_guard<std::mutex> lock(s.mutex);
    // Described after the callbacks, so the entry shows the event as they left it.
    if (passed) s.delivered.push_back(describe(*event));
    release(s, event);
}

// Tells one tap that it was switched off. The tap's enabled flag is not tested, because it is
// already false by the time the notice runs, and neither is its mask, which cannot hold these
// types.
void run_tap_notice(const TapNotice& notice) {
    System& s = sys();
    CGEventTapCallBack callback = nullptr;
    void* user_info = nullptr;
    CGEventRef event = nullptr;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        auto* tap = find_as<StandinCFMachPort>(s, notice.port);
        if (!tap || !tap->valid || !scheduled_on(s, s.main_run_loop, notice.port, nullptr)) return;
        callback = tap->callback;
        user_info = tap->user_info;
        // The callback gets a real event with the current pointer position, so it may inspect its
        // argument as usual. It is released below, as it was never queued.
        event = new_event(s, notice.type, s.pointer.position, kCGMouseButtonLeft, 0, false);
    }
    CGEventRef result =
        callback(reinterpret_cast<CGEventTapProxy>(notice.port), notice.type, event, user_info);
    std::lock_guard<std::mutex> lock(s.mutex);
    // The result is only logged. There is no input behind a notice, so returning null or the event
    // makes no difference to delivery.
    s.callback_calls.push_back({notice.type, false, result != nullptr});
    release(s, event);
}

void disable_tap(CFMachPortRef port, CGEventType why) {
    System& s = sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto* tap = find_as<StandinCFMachPort>(s, port);
    if (!tap) {
        fault(s, "no such tap");
        return;
    }
    // The tap stops at once but the notice joins the end of the queue. With a key press already
    // waiting, that key passes unfiltered first and only then does the callback learn that it was
    // disabled.
    tap->enabled = false;
    s.queue.push_back(TapNotice{port, why});
}

}  // namespace

// ---- control and inspection ---------------------------------------------------

namespace standin {

// Returns everything to a fresh system and must run before the first use of a test. Handles from
// earlier are invalid afterwards. Selectors and the next assertion id are not touched, so ids go
// on counting across tests.
void reset() {
    System& s = sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The calling thread becomes the main one; pump() and the Touch Bar calls are checked against
    // it.
    s.main_thread = std::this_thread::get_id();
    // The table is dropped outright, without releases, so leaks of the previous test cause no
    // faults in this one. Anything made for the new run must come after this line.
    s.objects.clear();
    s.faults.clear();
    s.journal.clear();
    s.permission = true;
    s.permission_prompts = 0;
    s.hid_taps_for_root_only = false;
    s.secure_event_input = false;
    s.display_width = 1440;
    s.display_height = 900;
    s.other_displays.clear();
    s.window_display = 0;
    // The pointer starts at (100, 100), attached to the mouse, with its counters at zero.
    s.pointer = PointerState{{100, 100}, true, 0, 0, 0, 0, 0};
    s.tap_order.clear();
    s.hook_enable.reset();
    s.tap_enable_hook = nullptr;
    s.other_run_loops.clear();
    s.main_run_loop = make(s, std::make_unique<StandinCFRunLoop>(), true);
    s.main_loop_sleeps = 0;
    s.fail_run_loop_source = s.fail_mouse_event = s.fail_strings = false;
    s.lose_next_post = false;
    s.queue.clear();
    s.delivered.clear();
    s.posted.clear();
    s.callback_calls.clear();
    s.assertions.clear();
    s.assertions_created = s.assertions_released = 0;
    s.failing_assertion_types.clear();
    s.services.clear();
    s.fail_hid_client = s.fail_hid_services = false;
    s.os_major = 14;
    s.os_minor = 0;
    s.os_patch = 0;
    s.touchbar_calls.clear();
    s.close_box_settings.clear();
    s.close_box_function = true;
    s.withdrawn_selectors.clear();
    s.presented.clear();
    s.observers.clear();
    // Fills the emptied table with the classes and shared objects. It takes no lock of its own,
    // since this function already holds the mutex.
    objc_reset(s);
}

// Consulted when a tap is created. Taking permission away leaves existing taps working.
void set_accessibility_permission(bool granted) {
    std::lock_guard<std::mutex> lock(sys().mutex);
    sys().permission = granted;
}

// Holds for a single post and clears itself, so the one after it goes through.
void lose_next_post() {
    std::lock_guard<std::mutex> lock(sys().mutex);
    sys().lose_next_post = true;
}

void set_secure_event_input(bool on) {
    std::lock_guard<std::mutex> lock(sys().mutex);
    sys().secure_event_input = on;
}

void set_hid_taps_for_root_only(bool root_only) {
    std::lock_guard<std::mutex> lock(sys().mutex);
    sys().hid_taps_for_root_only = root_only;
}

// The pointer is not moved. If it now lies outside, the next attached move_mouse() brings it back
// within the new size.
void set_main_display(std::size_t width, std::size_t height) {
    std::lock_guard<std::mutex> lock(sys().mutex);
    sys().display_width = width;
    sys().display_height = height;
}

CGDirectDisplayID add_display(CGRect bounds) {
    std::lock_guard<std::mutex> lock(sys().mutex);
    // The main display has id 1, so the others count from 2: the first added is 2, the second 3.
    const auto id = static_cast<CGDirectDisplayID>(2 + sys().other_displays.size());
    sys().other_displays[id] = bounds;
    return id;
}

void set_window_display(CGDirectDisplayID display) {
    std::lock_guard<std::mutex> lock(sys().mutex);
    sys().window_display = display;
}

PointerState pointer() {
    std::lock_guard<std::mutex> lock(sys().mutex);
    return sys().pointer;
}

// Queues the event and returns; taps see it at the next pump(). A given position belongs to the
// event alone and leaves the pointer where it is.
void hardware_event(CGEventType type, std::int64_t keycode, std::optional<CGPoint> where) {
    System& s = sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    CGEventRef event =
        new_event(s, type, where.value_or(s.pointer.position), button_of(type), keycode, false);
    s.queue.push_back(HidEvent{event});
}

// Models movement of the device. When the pointer is detached it stays where it is, but the move
// event is still queued, so a tap can notice activity.
void move_mouse(double dx, double dy) {
    System& s = sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.pointer.associated) {
        // The last column is one less than the width: from x 100, a dx of 2000 on a display 1440
        // wide ends at 1439. A zero width is handled apart because 0 - 1 wraps round in an
        // unsigned type.
        const double max_x = s.display_width ? double(s.display_width - 1) : 0.0;
        const double max_y = s.display_height ? double(s.display_height - 1) : 0.0;
        s.pointer.position.x = std::clamp(s.pointer.position.x + dx, 0.0, max_x);
        s.pointer.position.y = std::clamp(s.pointer.position.y + dy, 0.0, max_y);
    }
    s.queue.push_back(HidEvent{
        new_event(s, kCGEventMouseMoved, s.pointer.position, kCGMouseButtonLeft, 0, false)});
}

namespace {

// The main run loop is about to sleep: its observers of kCFRunLoopBeforeWaiting
// run, in the order they were added (each added with order 0). A one-shot
// observer is invalidated after its call and leaves the loop.
void before_waiting(System& s) {
    // The work has three steps: choose the observers under the lock, call them without it, then
    // clean up under it again. The two vectors run in parallel, callout i belonging to held[i].
    std::vector<std::pair<CFRunLoopObserverCallBack, void*>> calls;
    std::vector<CFRunLoopObserverRef> held;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // Counted even when there is no observer, so main_loop_sleeps() tells how often the queue
        // ran dry.
        ++s.main_loop_sleeps;
        auto* loop = find_as<StandinCFRunLoop>(s, s.main_run_loop);
        if (!loop) return;
        for (const auto& [ref, common] : loop->observers) {
            auto* observer = find_as<StandinCFRunLoopObserver>(s, ref);
            if (!observer || !observer->valid || !(observer->activities & kCFRunLoopBeforeWaiting)) continue;
            calls.emplace_back(observer->callout, observer->info);
            // Marked invalid before its call and not after. A callout that pumps the queue itself
            // would otherwise set off the same one-shot observer again.
            if (!observer->repeats) observer->valid = false;
            retain(s, ref);  // kept alive through its call
            held.push_back(ref);
        }
    }
    // No lock here, as callouts may add or remove observers or queue work. They run from copied
    // pointers, so changes to the loop's list do not upset this iteration.
    for (std::size_t i = 0; i < calls.size(); ++i)
        calls[i].first(held[i], kCFRunLoopBeforeWaiting, calls[i].second);
    std::lock_guard<std::mutex> lock(s.mutex);
    auto* loop = find_as<StandinCFRunLoop>(s, s.main_run_loop);
    for (CFRunLoopObserverRef ref : held) {
        auto* observer = find_as<StandinCFRunLoopObserver>(s, ref);
        if (loop && observer && !observer->valid) {
            auto it = std::find_if(loop->observers.begin(), loop->observers.end(),
                                   [&](const auto& entry) { return entry.first == ref; });
            // The callout may have removed its own observer already. The loop's reference is
            // released only if the entry is still there, or it would be dropped twice.
            if (it != loop->observers.end()) {
                loop->observers.erase(it);
                release(s, ref);
            }
        }
        // This is the reference taken for the call, separate from the loop's own one above.
        release(s, ref);
    }
}

}  // namespace

// Runs queued items in order until the queue stays empty, including those that the items add, and
// returns how many ran. Observer callouts are not counted. Each item runs on the calling thread.
int pump() {
    System& s = sys();
    int ran = 0;
    for (;;) {
        Item item;
        {
            std::unique_lock<std::mutex> lock(s.mutex);
            if (!on_main_thread(s)) fault(s, "pump off the main thread");
            // An empty queue is not the end yet: observers get their turn and may queue more, in
            // which case the loop goes on. An observer that queues something at every sleep keeps
            // pump() from returning.
            if (s.queue.empty()) {
                // before_waiting() takes the mutex itself, so it has to be free here. The queue is
                // looked at again once the lock is back.
                lock.unlock();
                before_waiting(s);
                lock.lock();
                if (s.queue.empty()) break;
            }
            // The item is moved out and popped before it runs, so whatever it queues lands behind
            // the items already waiting and a nested pump() does not run it twice.
            item = std::move(s.queue.front());
            s.queue.pop_front();
        }
        if (auto* hid = std::get_if<HidEvent>(&item)) {
            run_hid_event(hid->event);
        } else if (auto* notice = std::get_if<TapNotice>(&item)) {
            run_tap_notice(*notice);
        } else {
            std::get<MainTask>(item).run();
        }
        ++ran;
    }
    return ran;
}

int main_loop_sleeps() {
    std::lock_guard<std::mutex> lock(sys().mutex);
    return sys().main_loop_sleeps;
}

int main_loop_observers() {
    System& s = sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto* loop = find_as<StandinCFRunLoop>(s, s.main_run_loop);
    return loop ? static_cast<int>(loop->observers.size()) : 0;
}

std::vector<Delivered> delivered() {
    std::lock_guard<std::mutex> lock(sys().mutex);
    return sys().delivered;
}

// Holds every accepted post, also one that is then lost or swallowed. Compare with delivered() to
// see what came through.
std::vector<Delivered> posted() {
    std::lock_guard<std::mutex> lock(sys().mutex);
    return sys().posted;
}

std::vector<CallbackCall> callback_calls() {
    std::lock_guard<std::mutex> lock(sys().mutex);
    return sys().callback_calls;
}

// A snapshot in tap_order, not in the order events visit. An invalidated tap stays listed with its
// valid flag off until its last reference goes.
std::vector<TapInfo> taps() {
    System& s = sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::vector<TapInfo> out;
    for (CFMachPortRef port : s.tap_order) {
        auto* tap = find_as<StandinCFMachPort>(s, port);
        if (!tap) continue;
        bool common = false;
        const bool on_main = scheduled_on(s, s.main_run_loop, port, &common);
        // The common-modes flag is meaningful only for a tap on the main loop, hence on_main &&
        // common.
        out.push_back(TapInfo{port, tap->location, tap->placement, tap->options, tap->mask,
                              tap->callback, tap->user_info, tap->enabled, tap->valid, on_main,
                              on_main && common, tap->enable_calls, tap->disable_calls});
    }
    return out;
}

void time_out_tap(CFMachPortRef port) { disable_tap(port, kCGEventTapDisabledByTimeout); }

void disable_tap_by_user_input(CFMachPortRef port) {
    disable_tap(port, kCGEventTapDisabledByUserInput);
}

// Runs the hook once, just before the next CGEventTapEnable with the same flag takes effect. A
// call with the other flag leaves it waiting, so a test can slip a change in between two steps of
// the program.
void before_next_tap_enable(bool enable, std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(sys().mutex);
    sys().hook_enable = enable;
    sys().tap_enable_hook = std::move(hook);
}

void fail_run_loop_source(bool fail) {
    std::lock_guard<std::mutex> lock(sys().mutex);
    sys().fail_run_loop_source = fail;
}

void fail_mouse_event_creation(bool fail) {
    std::lock_guard<std::mutex> lock(sys().mutex);
    sys().fail_mouse_event = fail;
}

void fail_string_creation(bool fail) {
    std::lock_guard<std::mutex> lock(sys().mutex);
    sys().fail_strings = fail;
}

std::vector<Assertion> assertions() {
    std::lock_guard<std::mutex> lock(sys().mutex);
    std::vector<Assertion> out;
    for (const auto& [id, assertion] : sys().assertions) out.push_back(assertion);
    return out;
}

int assertions_created() {
    std::lock_guard<std::mutex> lock(sys().mutex);
    return sys().assertions_created;
}

int assertions_released() {
    std::lock_guard<std::mutex> lock(sys().mutex);
    return sys().assertions_released;
}

void fail_assertion_type(const std::string& type) {
    std::lock_guard<std::mutex> lock(sys().mutex);
    sys().failing_assertion_types.insert(type);
}

// refuses makes the service reject each property it is given. The returned number is the index for
// hid_property() and hid_set_calls().
int add_hid_service(std::uint32_t usage_page, std::uint32_t usage, bool refuses) {
    System& s = sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto node = std::make_unique<StandinIOHIDServiceClient>();
    // The node keeps its position in services, which is how a handle from the program leads back
    // to the state. Entries must therefore not be erased or reordered.
    node->index = static_cast<int>(s.services.size());
    const void* object = make(s, std::move(node), true);
    // Registry entry ids as the system gives them: large, unique per entry.
    auto id = std::make_unique<StandinCFNumber>();
    id->type = kCFNumberSInt64Type;
    // Uses the size before the new entry is added, so the first id is 0x100000a2b and the second
    // 0x100000a3c.
    id->value = 0x100000a2bLL + 0x11 * static_cast<std::int64_t>(s.services.size());
    const void* registry_id = make(s, std::move(id), true);
    s.services.push_back(ServiceState{usage_page, usage, refuses, object, registry_id, {}, 0});
    return static_cast<int>(s.services.size()) - 1;
}

std::optional<HidValue> hid_property(int service, const std::string& key) {
    std::lock_guard<std::mutex> lock(sys().mutex);
    // at() throws std::out_of_range for a wrong index, so a mistake in a test fails there and does
    // not read foreign memory.
    const auto& props = sys().services.at(static_cast<std::size_t>(service)).properties;
    auto it = props.find(key);
    if (it == props.end()) return std::nullopt;
    return it->second;
}

int hid_set_calls(int service) {
    std::lock_guard<std::mutex> lock(sys().mutex);
    return sys().services.at(static_cast<std::size_t>(service)).set_calls;
}

void fail_hid_client(bool fail) {
    std::lock_guard<std::mutex> lock(sys().mutex);
    sys().fail_hid_client = fail;
}

void fail_hid_services(bool fail) {
    std::lock_guard<std::mutex> lock(sys().mutex);
    sys().fail_hid_services = fail;
}

// Answers 0 for a freed object, so a test can hold a stale pointer and ask whether it is gone.
long retain_count(const void* object) {
    System& s = sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.objects.find(object);
    return it == s.objects.end() ? 0 : it->second.refs;
}

// Counts what the program has created and not released, by kind. System objects are left out, so
// an empty map means nothing leaked.
std::map<std::string, int> live_objects() {
    System& s = sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::map<std::string, int> out;
    for (const auto& [address, entry] : s.objects)
        if (!entry.system) ++out[entry.node->kind()];
    return out;
}

int live_objects(std::string_view kind) {
    // The other overload takes the mutex. Locking here too would deadlock.
    const auto all = live_objects();
    auto it = all.find(std::string(kind));
    return it == all.end() ? 0 : it->second;
}

std::vector<std::string> journal() {
    std::lock_guard<std::mutex> lock(sys().mutex);
    return sys().journal;
}

std::vector<std::string> faults() {
    std::lock_guard<std::mutex> lock(sys().mutex);
    return sys().faults;
}

}  // namespace standin

// ---- CoreFoundation ---------------------------------------------------------------

namespace {
// These serve only as initial values. The exported tables further down are copies with addresses
// of their own, and it is those addresses that the create functions compare.
const CFDictionaryKeyCallBacks key_callbacks{0, "kCFTypeDictionaryKeyCallBacks"};
const CFDictionaryValueCallBacks value_callbacks{0, "kCFTypeDictionaryValueCallBacks"};
const CFArrayCallBacks array_callbacks{0, "kCFTypeArrayCallBacks"};

}  // namespace

// Makes a deep copy in plain values, so a test can examine a property after the program has
// released it. Containers are copied by recursion, which assumes that none contains itself. The
// caller holds the mutex.
std::optional<standin::HidValue> standin::detail::snapshot(System& s, const void* object) {
    using standin::HidValue;
    Node* node = find(s, object);
    // The kind stays other for an object of a type not listed below; it is still a valid snapshot,
    // without contents.
    HidValue value{HidValue::Kind::other, {}, {}, 0, 0, {}};
    if (auto* array = dynamic_cast<StandinCFArray*>(node)) {
        value.kind = HidValue::Kind::array;
        for (const void* item : array->items) {
            auto inner = snapshot(s, item);
            if (!inner) return std::nullopt;
            value.items.push_back(*inner);
        }
    } else if (auto* dict = dynamic_cast<StandinCFDictionary*>(node)) {
        value.kind = HidValue::Kind::dictionary;
        for (const auto& [key, item] : dict->entries) {
            auto name = text_of(s, key);
            auto inner = snapshot(s, item);
            // One key that is not a string, or one unknown value, voids the whole dictionary. A
            // partial copy would look like a smaller but correct one.
            if (!name || !inner) return std::nullopt;
            value.entries.emplace_back(*name, *inner);
        }
    } else if (auto* number = dynamic_cast<StandinCFNumber*>(node)) {
        value.kind = HidValue::Kind::number;
        value.number_type = number->type;
        value.number = number->value;
    } else if (auto* str = dynamic_cast<StandinCFString*>(node)) {
        value.kind = HidValue::Kind::string;
        value.text = str->text;
    } else if (!node) {
        return std::nullopt;
    }
    return value;
}

namespace {

// Records the fault in one place, leaving callers to test for null and return a neutral value.
StandinCFArray* array_of(System& s, const void* array) {
    auto* node = find_as<StandinCFArray>(s, array);
    if (!node) fault(s, "not an array");
    return node;
}
}  // namespace

extern "C" {

// Null is the default allocator in CoreFoundation as well, and the functions here ignore the
// argument.
const CFAllocatorRef kCFAllocatorDefault = nullptr;
const CFRunLoopMode kCFRunLoopCommonModes = &common_modes_string;
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = key_callbacks;
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = value_callbacks;
const CFArrayCallBacks kCFTypeArrayCallBacks = array_callbacks;

CFTypeRef CFRetain(CFTypeRef cf) {
    std::lock_guard<std::mutex> lock(sys().mutex);
    retain(sys(), cf);
    return cf;
}

void CFRelease(CFTypeRef cf) {
    std::lock_guard<std::mutex> lock(sys().mutex);
    // Checked before release() so that the fault names the cause, a null handle, and not an
    // unknown object.
    if (!cf) {
        fault(sys(), "CFRelease(NULL)");
        return;
    }
    release(sys(), cf);
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* cStr, CFStringEncoding encoding) {
    System& s = sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    // A forced failure gives null and no fault, because a failed creation is something the program
    // has to cope with.
    if (s.fail_strings) return nullptr;
    if (encoding != kCFStringEncodingUTF8) fault(s, "string encoding other than UTF-8");
    auto str = std::make_unique<StandinCFString>();
    // The characters are copied, so the caller's buffer may go at once. cStr must be a terminated
    // string and not null.
    str->text = cStr;
    return make(s, std::move(str));
}

CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType theType, const void* valuePtr) {
    System& s = sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto number = std::make_unique<StandinCFNumber>();
    number->type = theType;
    if (theType == kCFNumberSInt64Type) {
        std::memcpy(&number->value, valuePtr, sizeof(std::int64_t));
    } else if (theType == kCFNumberSInt32Type) {
        // The value is read at its own width and then widened, which keeps the sign: -1 in 32 bits
        // stays -1 in the 64-bit store.
        std::int32_t v;
        std::memcpy(&v, valuePtr, sizeof v);
        number->value = v;
    } else {
        fault(s, "unsupported CFNumber type");
    }
    return make(s, std::move(number));
}

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef, const void** keys, const void** values,
                                   CFIndex numValues, const CFDictionaryKeyCallBacks* keyCallBacks,
                                   const CFDictionaryValueCallBacks* valueCallBacks) {
    System& s = sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (keyCallBacks != &kCFTypeDictionaryKeyCallBacks ||
        valueCallBacks != &kCFTypeDictionaryValueCallBacks)
        fault(s, "dictionary without the CF type callbacks");
    auto dict = std::make_unique<StandinCFDictionary>();
    for (CFIndex i = 0; i < numValues; ++i) {
        // The dictionary adds its own references, so afterwards the program still has to release
        // each key and value it created; forgetting to shows up in live_objects().
        retain(s, keys[i]);
        retain(s, values[i]);
        dict->entries.emplace_back(keys[i], values[i]);
    }
    return make(s, std::move(dict));
}

CFArrayRef CFArrayCreate(CFAllocatorRef, const void** values, CFIndex numValues,
                         const CFArrayCallBacks* callBacks) {
    System& s = sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (callBacks != &kCFTypeArrayCallBacks) fault(s, "array without the CF type callbacks");
    auto array = std::make_unique<StandinCFArray>();
    for (CFIndex i = 0; i < numValues; ++i) {
        retain(s, values[i]);
        array->items.push_back(values[i]);
    }
    return make(s, std::move(array));
}

CFIndex CFArrayGetCount(CFArrayRef theArray) {
    std::lock_guard<std::mutex> lock(sys().mutex);
    auto* array = array_of(sys(), theArray);
    return array ? static_cast<CFIndex>(array->items.size()) : 0;
}

const void* CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx) {
    System& s = sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto* array = array_of(s, theArray);
    if (!array) return nullptr;
    // Valid indexes run from 0 to one less than the count, so both -1 and the count itself are
    // faults. An empty array has no valid index.
    if (idx < 0 || static_cast<std::size_t>(idx) >= array->items.size()) {
        fault(s, "array index out of range");
        return nullptr;
    }
    // The item is lent and lives as long as the array holds it.
    return array->items[static_cast<std::size_t>(idx)];
}

CFRunLoopSourceRef CFMachPortCreateRunLoopSource(CFAllocatorRef, CFMachPortRef port, CFIndex) {
    System& s = sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    note(s, "CFMachPortCreateRunLoopSource");
    if (s.fail_run_loop_source) return nullptr;
    if (!find_as<StandinCFMachPort>(s, port)) {
        fault(s, "run-loop source for an unknown port");
        return nullptr;
    }
    auto source = std::make_unique<StandinCFRunLoopSource>();
    source->port = port;
    // The source holds the port, so a tap survives the program's own release of it until the
    // source goes too.
    retain(s, port);
    return make(s, std::move(source));
}

CFRunLoopRef CFRunLoopGetCurrent(void) {
    System& s = sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (on_main_thread(s)) return s.main_run_loop;
    // The reference names the map slot itself, so the loop created on a thread's first call is
    // stored and the same one is returned afterwards. It belongs to the system, and the caller
    // gets no reference.
    CFRunLoopRef& loop = s.other_run_loops[std::this_thread::get_id()];
    if (!loop) loop = make(s, std::make_unique<StandinCFRunLoop>(), true);
    return loop;
}

CFRunLoopRef CFRunLoopGetMain(void) {
    std::lock_guard<std::mutex> lock(sys().mutex);
    return sys().main_run_loop;
}

void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode) {
    System& s = sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto* loop = find_as<StandinCFRunLoop>(s, rl);
    if (!loop || !find_as<StandinCFRunLoopSource>(s, source)) {
        fault(s, "CFRunLoopAddSource with an unknown run loop or source");
        return;
    }
    note(s, rl == s.main_run_loop ? "CFRunLoopAddSource(main)" : "CFRunLoopAddSource(other)");
    // The loop keeps the source alive, so the caller may release its own reference straight after.
    // From here on events can reach the tap, provided that rl is the main loop.
    retain(s, source);
    loop->sources.emplace_back(source, is_common_modes(mode));
}

// The run loop lets go of its reference to the source; a source that is not
// there in that mode is left alone, as CoreFoundation does.
void CFRunLoopRemoveSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode) {
    System& s = sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto* loop = find_as<StandinCFRunLoop>(s, rl);
    if (!loop) {
        fault(s, "CFRunLoopRemoveSource with an unknown run loop");
        return;
    }
    note(s, rl == s.main_run_loop ? "CFRunLoopRemoveSource(main)" : "CFRunLoopRemoveSource(other)");
    // Mode and source must both match: a source added in the common modes is not found under
    // another mode.
    auto it = std::find(loop->sources.begin(), loop->sources.end(), std::make_pair(source, is_common_modes(mode)));
    if (it == loop->sources.end()) return;
    loop->sources.erase(it);
    // This may be the last reference, in which case the source is freed and its port is released
    // in turn. source must not be used after this unless the caller holds a reference.
    release(s, source);
}

// Apple's documentation of CFRunLoopObserverCreate: the observer is called
// for the activities given; a non-repeating one is invalidated after its
// first call; the context's info is passed to the callout (its retain and
// release callbacks are not modelled: the program passes none).
CFRunLoopObserverRef CFRunLoopObserverCreate(CFAllocatorRef, CFOptionFlags activities, Boolean repeats, CFIndex,
                                             CFRunLoopObserverCallBack callout,
                                             CFRunLoopObserverContext* context) {
    System& s = sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!callout) {
        fault(s, "CFRunLoopObserverCreate without a callout");
        return nullptr;
    }
    auto observer = std::make_unique<StandinCFRunLoopObserver>();
    observer->activities = activities;
    observer->repeats = repeats != 0;
    observer->callout = callout;
    // The context is read once and not kept, so it may be a local variable of the caller. Without
    // one the callout gets a null info.
    observer->info = context ? context->info : nullptr;
    return make(s, std::move(observer));
}

// The run loop retains the observer it is given (CFRunLoopAddObserver); an
// observer already in the loop in that mode is not added twice.
void CFRunLoopAddObserver(CFRunLoopRef rl, CFRunLoopObserverRef observer, CFRunLoopMode mode) {
    System& s = sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto* loop = find_as<StandinCFRunLoop>(s, rl);
    if (!loop || !find_as<StandinCFRunLoopObserver>(s, observer)) {
        fault(s, "CFRunLoopAddObserver with an unknown run loop or observer");
        return;
    }
    const auto entry = std::make_pair(observer, is_common_modes(mode));
    // The entry is compared as a pair, so the same observer may be present once in the common
    // modes and once in another.
    if (std::find(loop->observers.begin(), loop->observers.end(), entry) != loop->observers.end()) return;
    retain(s, observer);
    loop->observers.push_back(entry);
}

void CFRunLoopRemoveObserver(CFRunLoopRef rl, CFRunLoopObserverRef observer, CFRunLoopMode mode) {
    System& s = sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto* loop = find_as<StandinCFRunLoop>(s, rl);
    if (!loop) {
        fault(s, "CFRunLoopRemoveObserver with an unknown run loop");
        return;
    }
    auto it = std::find(loop->observers.begin(), loop->observers.end(), std::make_pair(observer, is_common_modes(mode)));
    // Silence is right here: a one-shot observer leaves the loop by itself, and the program may
    // still ask to remove it.
    if (it == loop->observers.end()) return;
    loop->observers.erase(it);
    release(s, observer);
}

// Apple's documentation of CFMachPortInvalidate: the port never receives
// another message, the object itself is not deallocated, and a run-loop source
// created for the port is invalidated as well, which removes it from every
// run loop mode it was in (CFRunLoopSourceInvalidate).
void CFMachPortInvalidate(CFMachPortRef port) {
    System& s = sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto* tap = find_as<StandinCFMachPort>(s, port);
    if (!tap) {
        fault(s, "CFMachPortInvalidate on an unknown port");
        return;
    }
    note(s, "CFMachPortInvalidate");
    // Only the flag changes. The object stays in the table, so the caller's reference must still
    // be released and further calls with the handle are not faults.
    tap->valid = false;
    // A source may have been added on any thread's loop, so all known loops are searched, the main
    // one first.
    std::vector<CFRunLoopRef> loops{s.main_run_loop};
    for (const auto& [thread, loop] : s.other_run_loops) loops.push_back(loop);
    for (CFRunLoopRef rl : loops) {
        auto* loop = find_as<StandinCFRunLoop>(s, rl);
        if (!loop) continue;
        // The sources are collected and released after the erase. A release can free the source
        // that the predicate looks up, so the list is put in order first.
        std::vector<CFRunLoopSourceRef> dropped;
        std::erase_if(loop->sources, [&](const auto& entry) {
            auto* src = find_as<StandinCFRunLoopSource>(s, entry.first);
            if (!src || src->port != port) return false;
            dropped.push_back(entry.first);
            return true;
        });
        for (CFRunLoopSourceRef source : dropped) release(s, source);
    }
}

// ---- CoreGraphics -----------------------------------------------------------------

CFMachPortRef CGEventTapCreate(CGEventTapLocation tap, CGEventTapPlacement place,
                               CGEventTapOptions options, CGEventMask eventsOfInterest,
                               CGEventTapCallBack callback, void* userInfo) {
    System& s = sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Noted ahead of the checks, so an attempt that fails is visible in the journal too. A program
    // that falls back from a HID tap to a session tap leaves both entries.
    note(s, tap == kCGHIDEventTap ? "CGEventTapCreate(HID)" : "CGEventTapCreate(session)");
    // Missing permission shows up only as null, as with the real call, so the caller cannot tell
    // it from other failures.
    if (!s.permission || !callback) return nullptr;
    // "Only processes running as the root user may locate an event tap at
    // the point where HID events enter the window server" (Apple's
    // documentation of CGEventTapCreate); for others the call fails.
    if (tap == kCGHIDEventTap && s.hid_taps_for_root_only) return nullptr;
    auto port = std::make_unique<StandinCFMachPort>();
    port->location = tap;
    port->placement = place;
    port->options = options;
    port->mask = eventsOfInterest;
    port->callback = callback;
    port->user_info = userInfo;
    // "Event taps are normally enabled when created" (Apple's documentation of
    // CGEventTapEnable): the new tap filters at once, even before a run loop
    // services it.
    port->enabled = true;
    CFMachPortRef ref = make(s, std::move(port));
    // A head insertion puts the newest tap first among those of its level, so it sees events
    // before the older ones and can withhold them.
    if (place == kCGHeadInsertEventTap)
        s.tap_order.insert(s.tap_order.begin(), ref);
    else
        s.tap_order.push_back(ref);
    return ref;
}

// Works in two locked stretches with the test's hook between them, unlocked, so the hook may
// itself use the simulated system.
void CGEventTapEnable(CFMachPortRef tap, bool enable) {
    System& s = sys();
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // hook_enable is optional, and an empty one equals neither true nor false. Without a hook
        // set, this block is skipped.
        if (s.hook_enable == enable) {
            // The hook is taken out and disarmed before it runs. If it calls CGEventTapEnable
            // itself, it is not started again.
            hook = std::move(s.tap_enable_hook);
            s.tap_enable_hook = nullptr;
            s.hook_enable.reset();
        }
    }
    if (hook) hook();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Looked up only now because the hook may have released the tap in the meantime.
    auto* port = find_as<StandinCFMachPort>(s, tap);
    if (!port) {
        fault(s, "CGEventTapEnable on an unknown tap");
        return;
    }
    note(s, enable ? "CGEventTapEnable(true)" : "CGEventTapEnable(false)");
    port->enabled = enable;
    // The conditional picks which of the two counters to raise. Calls that change nothing count as
    // well, so a test can spot redundant ones.
    ++(enable ? port->enable_calls : port->disable_calls);
}

bool CGEventTapIsEnabled(CFMachPortRef tap) {
    System& s = sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto* port = find_as<StandinCFMachPort>(s, tap);
    // An unknown or freed tap answers false without a fault, so this may be asked at any time.
    return port && port->enabled;
}

// Reads the event directly, with no lock and no lookup, so the handle must be a live event. Within
// a tap callback that is the case, as the queue's reference is still held.
CGPoint CGEventGetLocation(CGEventRef event) { return event->location; }

std::int64_t CGEventGetIntegerValueField(CGEventRef event, CGEventField field) {
    switch (field) {
    case kCGKeyboardEventKeycode: return event->keycode;
    case kCGMouseEventButtonNumber: return event->button;
    case kCGEventSourceUserData: return event->user_data;
    // Fields that are not modelled read as 0.
    default: return 0;
    }
}

void CGEventSetIntegerValueField(CGEventRef event, CGEventField field, std::int64_t value) {
    System& s = sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!find_as<StandinCGEvent>(s, event)) {
        fault(s, "CGEventSetIntegerValueField on an unknown event");
        return;
    }
    if (field != kCGEventSourceUserData) fault(s, "an event field the program has no business setting");
    event->user_data = value;
}

CGEventRef CGEventCreateMouseEvent(CGEventSourceRef source, CGEventType mouseType,
                                   CGPoint mouseCursorPosition, CGMouseButton mouseButton) {
    System& s = sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.fail_mouse_event) return nullptr;
    if (source) fault(s, "mouse event with an event source");
    // The event is only created here and nothing sees it until CGEventPost. It is marked
    // synthetic, which tells it apart from hardware events in the logs, and the caller owns it.
    return new_event(s, mouseType, mouseCursorPosition, mouseButton, 0, true);
}

void CGEventPost(CGEventTapLocation tap, CGEventRef event) {
    System& s = sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!find_as<StandinCGEvent>(s, event)) {
        fault(s, "CGEventPost of an unknown event");
        return;
    }
    if (tap != kCGHIDEventTap) fault(s, "event posted above the HID level");
    // Logged before anything can happen to the event, with its fields as they are at this moment.
    s.posted.push_back(describe(*event));
    if (s.lose_next_post) {
        // Gone before any tap sees it.
        s.lose_next_post = false;
        // No reference was taken yet, so there is nothing to give back.
        return;
    }
    // The queue needs its own reference because a program normally releases the event right after
    // posting, long before pump() gets to it. run_hid_event() drops it.
    retain(s, event);
    s.queue.push_back(HidEvent{event});
}

// A fixed id, which the display functions below compare with the literal 1 and add_display()
// avoids by counting from 2.
CGDirectDisplayID CGMainDisplayID(void) { return 1; }

// Only the main display has a pixel size here. The others are known by their bounds, so asking for
// one of them is a fault and gives 0.
std::size_t CGDisplayPixelsWide(CGDirectDisplayID display) {
    std::lock_guard<std::mutex> lock(sys().mutex);
    if (display != 1) fault(sys(), "unknown display");
    return display == 1 ? sys().display_width : 0;
}

std::size_t CGDisplayPixelsHigh(CGDirectDisplayID display) {
    std::lock_guard<std::mutex> lock(sys().mutex);
    if (display != 1) fault(sys(), "unknown display");
    return display == 1 ? sys().display_height : 0;
}

// Apple's documentation of CGDisplayBounds: the display's bounds in the
// global display coordinate space, whose origin is the main display's upper
// left corner. A display that is not (or no longer) there is answered here
// with an empty rectangle.
CGRect CGDisplayBounds(CGDirectDisplayID display) {
    std::lock_guard<std::mutex> lock(sys().mutex);
    const System& s = sys();
    // Built from the current size at each call, so it follows set_main_display() and agrees with
    // the pixel functions.
    if (display == 1) return CGRect{{0, 0}, {double(s.display_width), double(s.display_height)}};
    auto it = s.other_displays.find(display);
    return it == s.other_displays.end() ? CGRect{{0, 0}, {0, 0}} : it->second;
}

CGError CGWarpMouseCursorPosition(CGPoint newCursorPosition) {
    std::lock_guard<std::mutex> lock(sys().mutex);
    note(sys(), "CGWarpMouseCursorPosition");
    // The point is taken as given, without clamping, so it may lie on another display. No move
    // event is queued, so taps do not hear of a warp.
    sys().pointer.position = newCursorPosition;
    ++sys().pointer.warp_calls;
    return kCGErrorSuccess;
}

CGError CGAssociateMouseAndMouseCursorPosition(boolean_t connected) {
    std::lock_guard<std::mutex> lock(sys().mutex);
    note(sys(), connected ? "CGAssociateMouseAndMouseCursorPosition(true)"
                          : "CGAssociateMouseAndMouseCursorPosition(false)");
    // Any non-zero argument attaches. The flag decides whether move_mouse() changes the position,
    // and the call is counted even if the state was already the same.
    sys().pointer.associated = connected != 0;
    ++sys().pointer.associate_calls;
    return kCGErrorSuccess;
}

CGError CGDisplayHideCursor(CGDirectDisplayID display) {
    std::lock_guard<std::mutex> lock(sys().mutex);
    if (display != 1) return kCGErrorIllegalArgument;
    note(sys(), "CGDisplayHideCursor");
    // Hiding nests: after two hides and one show the level is 1 and the cursor is still hidden.
    // Each hide needs its own show.
    ++sys().pointer.hide_level;
    ++sys().pointer.hide_calls;
    return kCGErrorSuccess;
}

CGError CGDisplayShowCursor(CGDirectDisplayID display) {
    std::lock_guard<std::mutex> lock(sys().mutex);
    if (display != 1) return kCGErrorIllegalArgument;
    note(sys(), "CGDisplayShowCursor");
    // The level stops at zero, so a surplus show does not cancel a later hide. The surplus call
    // still counts in show_calls.
    if (sys().pointer.hide_level > 0) --sys().pointer.hide_level;
    ++sys().pointer.show_calls;
    return kCGErrorSuccess;
}

// ---- IOKit power management ---------------------------------------------------------

IOReturn IOPMAssertionCreateWithName(CFStringRef AssertionType, IOPMAssertionLevel AssertionLevel,
                                     CFStringRef AssertionName, IOPMAssertionID* AssertionID) {
    System& s = sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto type = text_of(s, AssertionType);
    auto name = text_of(s, AssertionName);
    if (!type || !name || !AssertionID) {
        fault(s, "IOPMAssertionCreateWithName with a bad argument");
        return kIOReturnError;
    }
    note(s, "IOPMAssertionCreateWithName(" + *type + ")");
    // A refused type leaves the caller's id untouched and does not count as created, though the
    // attempt is already in the journal. Callers must check the result before they use the id.
    if (s.failing_assertion_types.count(*type)) return kIOReturnError;
    // Ids only go up and a released one is not handed out again, so a stale id cannot hit a newer
    // assertion.
    const IOPMAssertionID id = s.next_assertion++;
    s.assertions[id] = standin::Assertion{id, *type, AssertionLevel, *name};
    ++s.assertions_created;
    *AssertionID = id;
    return kIOReturnSuccess;
}

IOReturn IOPMAssertionRelease(IOPMAssertionID AssertionID) {
    System& s = sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto held = s.assertions.find(AssertionID);
    // A second release of the same id lands here: the first has erased the entry, so the answer is
    // kIOReturnNotFound together with a fault.
    if (held == s.assertions.end()) {
        fault(s, "release of an assertion that is not held");
        return kIOReturnNotFound;
    }
    // Written before the erase, because the type is read from the entry that is about to go.
    note(s, "IOPMAssertionRelease(" + held->second.type + ")");
    s.assertions.erase(held);
    ++s.assertions_released;
    return kIOReturnSuccess;
}

// ---- IOKit HID event system ---------------------------------------------------------

IOHIDEventSystemClientRef IOHIDEventSystemClientCreateSimpleClient(CFAllocatorRef) {
    System& s = sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.fail_hid_client) return nullptr;
    return make(s, std::make_unique<StandinIOHIDEventSystemClient>());
}

CFArrayRef IOHIDEventSystemClientCopyServices(IOHIDEventSystemClientRef client) {
    System& s = sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!find_as<StandinIOHIDEventSystemClient>(s, client)) {
        fault(s, "CopyServices on an unknown client");
        return nullptr;
    }
    // Null means that the list could not be obtained. A system without devices gives an array with
    // no items instead, and callers have to handle both.
    if (s.fail_hid_services) return nullptr;
    auto array = std::make_unique<StandinCFArray>();
    for (const ServiceState& service : s.services) {
        // A departed service is left out of the list but keeps its place in services, so the
        // indexes stored in the other nodes stay right.
        if (service.gone) continue;
        // The array holds a reference to each service. A service kept by the program after it
        // releases the array needs a retain of its own.
        retain(s, service.object);
        array->items.push_back(service.object);
    }
    return make(s, std::move(array));
}

Boolean IOHIDServiceClientConformsTo(IOHIDServiceClientRef service, std::uint32_t usagePage,
                                     std::uint32_t usage) {
    System& s = sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto* node = find_as<StandinIOHIDServiceClient>(s, service);
    if (!node) {
        fault(s, "ConformsTo on an unknown service");
        return false;
    }
    const ServiceState& state = s.services[static_cast<std::size_t>(node->index)];
    // Page and usage must both match exactly, and each simulated service has a single pair. One
    // added as page 0x01, usage 0x06 is a keyboard and does not conform to the mouse usage 0x02.
    return state.page == usagePage && state.usage == usage;
}

Boolean IOHIDServiceClientSetProperty(IOHIDServiceClientRef service, CFStringRef key,
                                      CFTypeRef property) {
    System& s = sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto* node = find_as<StandinIOHIDServiceClient>(s, service);
    auto name = text_of(s, key);
    // The value is copied at this moment, so the program may release or reuse the property object
    // straight after the call.
    auto value = snapshot(s, property);
    if (!node || !name || !value) {
        fault(s, "SetProperty with a bad argument");
        return false;
    }
    ServiceState& state = s.services[static_cast<std::size_t>(node->index)];
    note(s, "IOHIDServiceClientSetProperty(" + *name + ")");
    // Counted before the refusal is considered, so hid_set_calls() includes rejected attempts.
    ++state.set_calls;
    // A refusal leaves the earlier value in place and is no fault, since the program is expected
    // to handle a false result.
    if (state.refuses) return false;
    state.properties[*name] = *value;
    return true;
}

}  // extern "C"
