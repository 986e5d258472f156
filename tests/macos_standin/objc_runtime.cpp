// The simulated Objective-C side: the classes and messages the shims use
// (NSTouchBar with its system-modal presentation, NSArray, NSWorkspace and its
// notification centre, NSOperationQueue's main queue), answering the seam in
// macos/shims/objc_seam.h.
#include <algorithm>

#include "macos/shims/objc_seam.h"
#include "tests/macos_standin/system.h"

using namespace standin::detail;

namespace {

// Class objects live in the same table as instances. Messages to them are told apart by this name,
// so one node type serves all classes.
struct ObjcClass : Node {
    std::string name;
    std::string kind() const override { return "Class"; }
};
// The kind is the stored name, so a fault about the shared workspace reads NSWorkspace rather than
// the name of this struct.
struct ObjcSingleton : Node {
    std::string name;
    std::string kind() const override { return name; }
};
// A bar owns one reference to its identifier array. Reporting it through children() lets the final
// release of the bar drop that reference too, without a destructor that would need the system's
// lock.
struct TouchBar : Node {
    bool initialised = false;
    const void* identifiers = nullptr;  // retained
    std::string kind() const override { return "NSTouchBar"; }
    std::vector<const void*> children() const override {
        return identifiers ? std::vector<const void*>{identifiers} : std::vector<const void*>{};
    }
};
struct ObserverToken : Node {
    std::string kind() const override { return "NSObserverToken"; }
};

// Methods are matched by their full text, including one colon for each argument. A selector that
// differs in a single colon is a different method and ends as unrecognised.
constexpr const char* present_touchbar = "presentSystemModalTouchBar:placement:systemTrayItemIdentifier:";
constexpr const char* present_functionbar =
    "presentSystemModalFunctionBar:placement:systemTrayItemIdentifier:";
constexpr const char* dismiss_touchbar = "dismissSystemModalTouchBar:";
constexpr const char* dismiss_functionbar = "dismissSystemModalFunctionBar:";
constexpr const char* will_sleep = "NSWorkspaceWillSleepNotification";
constexpr const char* resign_active = "NSApplicationDidResignActiveNotification";

// A Sel is the address of a string held by the system, so only values from selector() may come
// here. The text is copied, which lets callers compare it with plain string constants.
std::string name_of(macos::objc::Sel sel) {
    return sel ? *static_cast<const std::string*>(sel) : std::string("(null selector)");
}

// Anything that is not a class object gives an empty string. A touch bar instance therefore never
// passes for the class NSTouchBar, which keeps class methods and instance methods apart.
std::string class_name(System& s, const void* cls) {
    if (auto* c = find_as<ObjcClass>(s, cls)) return c->name;
    return {};
}

// The minor number counts only under major 10: 10.13 is before, 10.14 is not, and 11.0 is not
// although its minor number is below 14.
bool before_10_14(const System& s) { return s.os_major == 10 && s.os_minor < 14; }

// The Touch Bar's system-modal class methods as this system has them: the
// TouchBar names from 10.14 on, the FunctionBar names on every version, none
// that a test has withdrawn (a system without them, as an unpublished method
// may be).
bool touchbar_class_answers(const System& s, const std::string& sel) {
    // Withdrawal is tested before the version, so it also hides a method that the chosen system
    // would have.
    if (s.withdrawn_selectors.count(sel)) return false;
    if (sel == present_touchbar || sel == dismiss_touchbar) return !before_10_14(s);
    return sel == present_functionbar || sel == dismiss_functionbar;
}

// The receiver may be null or already freed. find then gives null, the cast of null stays null,
// and the message falls back to an unknown object.
void unrecognised(System& s, const void* receiver, const std::string& sel) {
    Node* node = find(s, receiver);
    std::string what = node ? node->kind() : std::string("an unknown object");
    if (auto* c = dynamic_cast<ObjcClass*>(node)) what = "class " + c->name;
    fault(s, "unrecognised selector " + sel + " sent to " + what);
}

// The true marks the node as owned by the system. Callers may borrow it without a reference,
// live_objects() leaves it out, and releasing its last reference is a fault.
const void* singleton(System& s, const std::string& name) {
    auto node = std::make_unique<ObjcSingleton>();
    node->name = name;
    return make(s, std::move(node), true);
}

}  // namespace

namespace standin::detail {

// The caller holds the mutex and has already emptied the object table, as reset() does. The
// pointers kept from the previous run are stale by then and each is replaced here.
void objc_reset(System& s) {
    s.classes.clear();
    for (const char* name : {"NSTouchBar", "NSWorkspace", "NSOperationQueue", "NSArray", "NSNotificationCenter"}) {
        auto cls = std::make_unique<ObjcClass>();
        cls->name = name;
        s.classes[name] = make(s, std::move(cls), true);
    }
    s.workspace = singleton(s, "NSWorkspace");
    // There are two centres of the same class, this one for the workspace and default_center for
    // the application. Observers are matched by the centre's address, so a sleep notice never
    // reaches those of the other.
    s.workspace_center = singleton(s, "NSNotificationCenter");
    s.main_queue = singleton(s, "NSOperationQueue");
    auto name = std::make_unique<StandinCFString>();
    name->text = will_sleep;
    s.will_sleep_name = make(s, std::move(name), true);
    s.default_center = singleton(s, "NSNotificationCenter");
    auto resign = std::make_unique<StandinCFString>();
    resign->text = resign_active;
    s.resign_active_name = make(s, std::move(resign), true);
}

}  // namespace standin::detail

namespace standin {

// The version is read afresh by each query, so a change takes effect at the next call and lasts
// until reset().
void set_os_version(int major, int minor, int patch) {
    std::lock_guard<std::mutex> lock(sys().mutex);
    sys().os_major = major;
    sys().os_minor = minor;
    sys().os_patch = patch;
}

// Takes away one exact name. To model a system with neither way of presenting a bar, withdraw both
// the TouchBar and the FunctionBar selector.
void withdraw_touchbar_method(const std::string& selector) {
    std::lock_guard<std::mutex> lock(sys().mutex);
    sys().withdrawn_selectors.insert(selector);
}

std::vector<bool> close_box_settings() {
    std::lock_guard<std::mutex> lock(sys().mutex);
    return sys().close_box_settings;
}

void withdraw_close_box_function() {
    std::lock_guard<std::mutex> lock(sys().mutex);
    sys().close_box_function = false;
}

std::vector<TouchBarCall> touchbar_calls() {
    std::lock_guard<std::mutex> lock(sys().mutex);
    return sys().touchbar_calls;
}

// In order of presentation. A bar presented twice is listed twice, as each presentation holds its
// own reference.
std::vector<const void*> presented_touchbars() {
    std::lock_guard<std::mutex> lock(sys().mutex);
    return sys().presented;
}

// An absent count differs from zero: a bar given an empty array answers 0, while one that was
// never given identifiers, or is already freed, answers nothing.
std::optional<std::size_t> touchbar_item_count(const void* bar) {
    System& s = sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto* node = find_as<TouchBar>(s, bar);
    if (!node || !node->identifiers) return std::nullopt;
    auto* ids = find_as<StandinCFArray>(s, node->identifiers);
    return ids ? std::optional<std::size_t>(ids->items.size()) : std::nullopt;
}

namespace {

// Needs the mutex held. It only queues one task for each matching observer, so no handler has run
// when it returns; that happens in pump().
void post(const void* center, const std::string& notification) {
    System& s = sys();
    for (const Observer& observer : s.observers) {
        if (observer.center != center || observer.name != notification) continue;
        // Observers on the main queue run there; one removed before its turn
        // is not called.
        const void* token = observer.token;
        // Token and handler are copied out because the task runs later, when the observer entry
        // may have been erased or moved within the vector.
        void (*handler)() = observer.handler;
        s.queue.push_back(MainTask{[token, handler] {
            {
                // The lock covers only the check and ends before handler() is called. The handler
                // may call back into functions that take this same mutex, which is not recursive.
                std::lock_guard<std::mutex> inner(sys().mutex);
                const auto& all = sys().observers;
                if (std::none_of(all.begin(), all.end(),
                                 [&](const Observer& o) { return o.token == token; }))
                    return;
            }
            handler();
        }});
    }
}

int observers_of(const void* center) {
    const auto& all = sys().observers;
    return static_cast<int>(std::count_if(all.begin(), all.end(), [&](const Observer& o) { return o.center == center; }));
}

}  // namespace

void post_workspace_will_sleep() {
    std::lock_guard<std::mutex> lock(sys().mutex);
    post(sys().workspace_center, will_sleep);
}

int workspace_observers() {
    std::lock_guard<std::mutex> lock(sys().mutex);
    return observers_of(sys().workspace_center);
}

void post_application_did_resign_active() {
    std::lock_guard<std::mutex> lock(sys().mutex);
    post(sys().default_center, resign_active);
}

int application_observers() {
    std::lock_guard<std::mutex> lock(sys().mutex);
    return observers_of(sys().default_center);
}

}  // namespace standin

namespace macos::objc {

Id class_named(const char* name) {
    System& s = sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.classes.find(name);
    return it == s.classes.end() ? nullptr : const_cast<void*>(it->second);
}

// Inserting a name that is already there yields the existing element, so equal names give equal
// Sel addresses. reset() leaves the set alone, and a Sel kept in a static variable stays usable
// across tests.
Sel selector(const char* name) {
    System& s = sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    return &*s.selectors.insert(name).first;
}

// The result carries one reference that belongs to the caller. It still needs init, which hands
// back the same object and the same reference.
Id alloc(Id cls) {
    System& s = sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (class_name(s, cls) != "NSTouchBar") {
        fault(s, "alloc of an unexpected class");
        return nullptr;
    }
    return make(s, std::make_unique<TouchBar>());
}

// NSObject's -respondsToSelector:; sent to a class object it answers for the
// class methods (Apple's documentation of respondsToSelector: and of
// instancesRespondToSelector:). Only what the shims ask about is modelled.
bool responds(Id receiver, Sel sel) {
    if (!receiver) return false;
    System& s = sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    const std::string name = name_of(sel);
    if (class_name(s, receiver) == "NSTouchBar") return touchbar_class_answers(s, name);
    // Asking an instance is a fault as well, since class_name is empty for it.
    fault(s, "respondsToSelector: " + name + " asked of something the stand-in does not model");
    return false;
}

Id retain(Id object) {
    if (!object) return nullptr;
    std::lock_guard<std::mutex> lock(sys().mutex);
    standin::detail::retain(sys(), object);
    return object;
}

void release(Id object) {
    if (!object) return;  // messaging nil does nothing
    std::lock_guard<std::mutex> lock(sys().mutex);
    standin::detail::release(sys(), object);
}

// The shared objects are lent: no reference is added, so the caller must not release them. A nil
// receiver gives nil, as in Objective-C.
Id send(Id receiver, Sel sel) {
    if (!receiver) return nullptr;
    System& s = sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    const std::string name = name_of(sel);
    const std::string cls = class_name(s, receiver);
    if (cls == "NSWorkspace" && name == "sharedWorkspace") return const_cast<void*>(s.workspace);
    if (cls == "NSOperationQueue" && name == "mainQueue") return const_cast<void*>(s.main_queue);
    if (receiver == s.workspace && name == "notificationCenter")
        return const_cast<void*>(s.workspace_center);
    if (cls == "NSNotificationCenter" && name == "defaultCenter") return const_cast<void*>(s.default_center);
    if (auto* bar = find_as<TouchBar>(s, receiver); bar && name == "init") {
        if (bar->initialised) fault(s, "NSTouchBar initialised twice");
        bar->initialised = true;
        return receiver;
    }
    unrecognised(s, receiver, name);
    return nullptr;
}

// An unanswered message raises NSInvalidArgumentException ("unrecognized
// selector sent to ..."); the Apple seam catches it and answers false, as
// here. It is still a fault: the shims ask first.
bool send(Id receiver, Sel sel, Id arg) noexcept {
    // A message to nil counts as answered. False is kept for a receiver that lacks the method.
    if (!receiver) return true;
    System& s = sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    const std::string name = name_of(sel);
    const std::string cls = class_name(s, receiver);
    if (auto* bar = find_as<TouchBar>(s, receiver); bar && name == "setDefaultItemIdentifiers:") {
        if (!find_as<StandinCFArray>(s, arg)) fault(s, "item identifiers that are not an array");
        // Taking the new reference first matters when the same array is set again: with a single
        // reference left, releasing first would free it before it was stored.
        standin::detail::retain(s, arg);
        if (bar->identifiers) standin::detail::release(s, bar->identifiers);
        bar->identifiers = arg;
        return true;
    }
    if (cls == "NSTouchBar" && (name == dismiss_touchbar || name == dismiss_functionbar)) {
        if (!touchbar_class_answers(s, name)) return unrecognised(s, receiver, name), false;
        if (!on_main_thread(s)) fault(s, "Touch Bar call off the main thread");
        note(s, name);
        // The call is logged whether or not the bar was showing. A dismissal has no placement or
        // tray identifier, hence the 0 and the null.
        s.touchbar_calls.push_back({name, arg, 0, nullptr});
        // Only one entry goes, together with the reference that its presentation took. Dismissing
        // a bar that is not up changes nothing and still returns true.
        auto it = std::find(s.presented.begin(), s.presented.end(), arg);
        if (it != s.presented.end()) {
            s.presented.erase(it);
            standin::detail::release(s, arg);
        }
        return true;
    }
    if ((receiver == s.workspace_center || receiver == s.default_center) && name == "removeObserver:") {
        note(s, name);
        // Both the centre and the token must match, so a removal sent to the wrong centre leaves
        // the observer in place and its handler still runs.
        auto it = std::find_if(s.observers.begin(), s.observers.end(),
                               [&](const Observer& o) { return o.center == receiver && o.token == arg; });
        if (it != s.observers.end()) {
            s.observers.erase(it);
            standin::detail::release(s, arg);
        }
        return true;
    }
    unrecognised(s, receiver, name);
    return false;
}

bool send(Id receiver, Sel sel, Id first, long long number, Id second) noexcept {
    if (!receiver) return true;
    System& s = sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    const std::string name = name_of(sel);
    if (class_name(s, receiver) == "NSTouchBar" &&
        (name == present_touchbar || name == present_functionbar)) {
        if (!touchbar_class_answers(s, name)) return unrecognised(s, receiver, name), false;
        if (!on_main_thread(s)) fault(s, "Touch Bar call off the main thread");
        if (!find_as<TouchBar>(s, first)) fault(s, "presenting something that is not a touch bar");
        note(s, name);
        // number is the placement and second the tray identifier. Neither alters what happens;
        // they are kept for touchbar_calls() to report.
        s.touchbar_calls.push_back({name, first, number, second});
        standin::detail::retain(s, first);  // shown until dismissed
        s.presented.push_back(first);
        return true;
    }
    unrecognised(s, receiver, name);
    return false;
}

Id send_observer(Id center, Sel sel, Id name, Id object, Id queue, void (*handler)()) {
    System& s = sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    if ((center != s.workspace_center && center != s.default_center) ||
        name_of(sel) != "addObserverForName:object:queue:usingBlock:") {
        unrecognised(s, center, name_of(sel));
        return nullptr;
    }
    // These two faults do not stop the registration, so the program carries on and a test sees the
    // complaint in faults().
    if (object) fault(s, "observer limited to one sender");
    if (queue != s.main_queue) fault(s, "observer not on the main queue");
    // The text is copied into the observer. Posting compares text and not addresses, so the name
    // object need not outlive this call.
    auto notification = text_of(s, name);
    if (!notification) {
        fault(s, "observer for an unknown notification name");
        return nullptr;
    }
    note(s, "addObserverForName:object:queue:usingBlock:");
    // The centre keeps the token; the caller gets it without a reference.
    const void* token = make(s, std::make_unique<ObserverToken>());
    s.observers.push_back(Observer{center, token, *notification, handler});
    return const_cast<void*>(token);
}

Id new_empty_array() {
    System& s = sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto array = std::make_unique<StandinCFArray>();
    array->label = "NSArray";
    return make(s, std::move(array));
}

Id workspace_will_sleep_notification() {
    std::lock_guard<std::mutex> lock(sys().mutex);
    return const_cast<void*>(sys().will_sleep_name);
}

Id application_did_resign_active_notification() {
    std::lock_guard<std::mutex> lock(sys().mutex);
    return const_cast<void*>(sys().resign_active_name);
}

std::uint32_t window_display() {
    std::lock_guard<std::mutex> lock(sys().mutex);
    return sys().window_display;
}

bool os_at_least(long major, long minor) {
    std::lock_guard<std::mutex> lock(sys().mutex);
    const System& s = sys();
    // The minor number decides only when the majors agree. On 11.0 a question about 10.14 is
    // settled by 11 > 10, and on 10.13 by 13 >= 14, which is false.
    return s.os_major != major ? s.os_major > major : s.os_minor >= minor;
}

bool set_system_modal_close_box(bool shown) {
    System& s = sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    // A withdrawn function answers false before anything is logged, so the journal shows only
    // settings that took effect.
    if (!s.close_box_function) return false;
    if (!on_main_thread(s)) fault(s, "Touch Bar call off the main thread");
    note(s, shown ? "DFRSystemModalShowsCloseBoxWhenFrontMost(YES)" : "DFRSystemModalShowsCloseBoxWhenFrontMost(NO)");
    s.close_box_settings.push_back(shown);
    return true;
}

}  // namespace macos::objc
