// Caps Lock mapped to no key on every keyboard while locked, through the HID
// event system's user key mapping. That property is the keyboard's whole user
// mapping, which may be the user's own (Caps Lock to Escape or Control is
// common): each keyboard's own is read before ours replaces it, kept on disk
// while ours is in force, and put back as it was at unlock, or at the next
// start when a run ended while locked.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "macos/apple_api.h"
#include "macos/shims/keyboard_store.h"
#include "macos/shims/shims.h"

namespace {

// Usage page 7 (keyboard) in the upper half, the usage in the lower.
constexpr std::int64_t caps_lock_key = (std::int64_t{kHIDPage_KeyboardOrKeypad} << 32) | kHIDUsage_KeyboardCapsLock;
constexpr std::int64_t no_key = std::int64_t{kHIDPage_KeyboardOrKeypad} << 32;

// A keyboard that comes while locked is found within this many seconds.
constexpr CFTimeInterval rescan_every = 1.0;

// Unlock may come from any thread, the rescan from the main one.
std::mutex LOCK;
// Keyboard → its own mapping, while ours is in force.
CFMutableDictionaryRef SAVED = nullptr;
CFRunLoopTimerRef RESCAN = nullptr;

struct Released {
    CFTypeRef ref;
    ~Released() {
        if (ref) CFRelease(ref);
    }
};

CFStringRef cfstring(const char* text) {
    return CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingUTF8);
}

// Caps Lock to nothing, the whole of our mapping; null when it cannot be made.
CFArrayRef make_ours() {
    const CFNumberRef src = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &caps_lock_key);
    const CFNumberRef dst = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &no_key);
    const CFStringRef src_key = cfstring("HIDKeyboardModifierMappingSrc");
    const CFStringRef dst_key = cfstring("HIDKeyboardModifierMappingDst");
    const Released made[] = {{src}, {dst}, {src_key}, {dst_key}};
    if (!src || !dst || !src_key || !dst_key) return nullptr;
    const void* keys[] = {src_key, dst_key};
    const void* values[] = {src, dst};
    const CFDictionaryRef pair = CFDictionaryCreate(kCFAllocatorDefault, keys, values, 2,
                                                    &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    if (!pair) return nullptr;
    const Released release_pair{pair};
    const void* items[] = {pair};
    return CFArrayCreate(kCFAllocatorDefault, items, 1, &kCFTypeArrayCallBacks);
}

// The keyboard's name in the store: its registry entry id, which lasts as
// long as the keyboard stays connected.
CFStringRef keyboard_name(IOHIDServiceClientRef keyboard) {
    const CFTypeRef id = IOHIDServiceClientGetRegistryID(keyboard);
    std::int64_t value = 0;
    if (!id || !CFNumberGetValue(static_cast<CFNumberRef>(id), kCFNumberSInt64Type, &value)) return nullptr;
    char text[24];
    std::snprintf(text, sizeof text, "%" PRId64, value);
    return cfstring(text);
}

// Runs `body(keyboards)` with the HID system's services; false when it does
// not answer.
template <class Body>
bool with_services(Body body) {
    const IOHIDEventSystemClientRef client = IOHIDEventSystemClientCreateSimpleClient(kCFAllocatorDefault);
    if (!client) return false;
    const Released release_client{client};
    const CFArrayRef services = IOHIDEventSystemClientCopyServices(client);
    if (!services) return false;
    const Released release_services{services};
    body(services);
    return true;
}

template <class Each>
void for_each_keyboard(CFArrayRef services, Each each) {
    for (CFIndex i = 0; i < CFArrayGetCount(services); ++i) {
        auto service = static_cast<IOHIDServiceClientRef>(const_cast<void*>(CFArrayGetValueAtIndex(services, i)));
        if (!IOHIDServiceClientConformsTo(service, kHIDPage_GenericDesktop, kHIDUsage_GD_Keyboard)) continue;
        const CFStringRef name = keyboard_name(service);
        if (!name) continue;
        const Released release_name{name};
        each(service, name);
    }
}

// What the keyboard has now; none at all is the same as an empty mapping.
CFTypeRef copy_mapping(IOHIDServiceClientRef keyboard, CFStringRef key) {
    if (const CFTypeRef mapping = IOHIDServiceClientCopyProperty(keyboard, key)) return mapping;
    return CFArrayCreate(kCFAllocatorDefault, nullptr, 0, &kCFTypeArrayCallBacks);
}

// Ours on every keyboard there now. A keyboard's own mapping comes from
// `earlier` where it has one (ours may already be in force on it), else from
// the keyboard; keyboards gone are forgotten. The saved set is on disk before
// ours is applied: without that copy a crash would lose the user's own
// mappings, so ours is then not applied at all. With `only_if_changed`, the
// same keyboards as `earlier` leave everything as it is. LOCK is held.
void take_keyboards(CFDictionaryRef earlier, bool only_if_changed) {
    const CFStringRef key = cfstring("UserKeyMapping");
    const CFArrayRef ours = make_ours();
    const Released made[] = {{key}, {ours}};
    if (!key || !ours) return;
    with_services([&](CFArrayRef services) {
        const CFMutableDictionaryRef saved = CFDictionaryCreateMutable(
            kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        if (!saved) return;
        bool added = false;
        for_each_keyboard(services, [&](IOHIDServiceClientRef keyboard, CFStringRef name) {
            if (const void* kept = earlier ? CFDictionaryGetValue(earlier, name) : nullptr) {
                CFDictionarySetValue(saved, name, kept);
            } else if (const CFTypeRef own = copy_mapping(keyboard, key)) {
                CFDictionarySetValue(saved, name, own);
                CFRelease(own);
                added = true;
            }
        });
        const bool same = !added && earlier && CFDictionaryGetCount(saved) == CFDictionaryGetCount(earlier);
        if ((only_if_changed && same) || !macos::keyboard_store::write(saved)) {
            CFRelease(saved);
            return;
        }
        for_each_keyboard(services, [&](IOHIDServiceClientRef keyboard, CFStringRef) {
            IOHIDServiceClientSetProperty(keyboard, key, ours);  // a refusal changes nothing
        });
        const CFMutableDictionaryRef previous = SAVED;
        SAVED = saved;
        if (previous) CFRelease(previous);
    });
}

void rescan(CFRunLoopTimerRef, void*) {
    std::lock_guard<std::mutex> guard(LOCK);
    if (SAVED) take_keyboards(SAVED, true);
}

void start_rescan() {
    if (RESCAN) return;
    RESCAN = CFRunLoopTimerCreate(kCFAllocatorDefault, CFAbsoluteTimeGetCurrent() + rescan_every, rescan_every, 0,
                                  0, &rescan, nullptr);
    if (RESCAN) CFRunLoopAddTimer(CFRunLoopGetMain(), RESCAN, kCFRunLoopCommonModes);
}

void stop_rescan() {
    if (!RESCAN) return;
    CFRunLoopTimerInvalidate(RESCAN);
    CFRelease(RESCAN);
    RESCAN = nullptr;
}

// Each keyboard gets its own mapping back, but only where ours is still in
// force: anything else there was put by the system or the user since (after
// a restart of the machine, say) and is theirs. LOCK is held.
void put_back(CFDictionaryRef saved, CFArrayRef services) {
    const CFStringRef key = cfstring("UserKeyMapping");
    const CFArrayRef ours = make_ours();
    const Released made[] = {{key}, {ours}};
    if (!key || !ours) return;
    for_each_keyboard(services, [&](IOHIDServiceClientRef keyboard, CFStringRef name) {
        const void* own = CFDictionaryGetValue(saved, name);
        if (!own) return;
        const CFTypeRef now = IOHIDServiceClientCopyProperty(keyboard, key);
        const Released release_now{now};
        if (now && CFEqual(now, ours)) IOHIDServiceClientSetProperty(keyboard, key, own);
    });
}

}  // namespace

extern "C" void capslock_disable(void) {
    std::lock_guard<std::mutex> guard(LOCK);
    // A run that ended while locked left its keyboards' own mappings here.
    const CFMutableDictionaryRef earlier = SAVED ? static_cast<CFMutableDictionaryRef>(const_cast<void*>(CFRetain(SAVED)))
                                                 : macos::keyboard_store::read();
    take_keyboards(earlier, false);
    if (earlier) CFRelease(earlier);
    if (SAVED) start_rescan();
}

extern "C" void capslock_enable(void) {
    std::lock_guard<std::mutex> guard(LOCK);
    stop_rescan();
    const CFMutableDictionaryRef saved = SAVED ? SAVED : macos::keyboard_store::read();
    SAVED = nullptr;
    if (!saved) return;  // ours is not in force: every mapping there is the user's
    if (with_services([&](CFArrayRef services) { put_back(saved, services); })) {
        macos::keyboard_store::forget();
        CFRelease(saved);
    } else {
        SAVED = saved;  // kept, memory and disk, for the next try
    }
}
