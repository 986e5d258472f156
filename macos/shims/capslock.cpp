// Caps Lock mapped to no key on every keyboard through the HID event system's
// user key mapping. The mapping replaces the keyboards' whole user mapping;
// one in place before the lock is not kept.
#include <cstdint>
#include <initializer_list>

#include "macos/apple_api.h"
#include "macos/shims/shims.h"

namespace {

// Usage page 7 (keyboard) in the upper half, the usage in the lower.
constexpr std::int64_t caps_lock_key = (std::int64_t{kHIDPage_KeyboardOrKeypad} << 32) | kHIDUsage_KeyboardCapsLock;
constexpr std::int64_t no_key = std::int64_t{kHIDPage_KeyboardOrKeypad} << 32;

CFStringRef cfstring(const char* text) {
    return CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingUTF8);
}

// Sets "UserKeyMapping" to `mapping` on every keyboard the system knows now.
void set_keyboard_mapping(CFArrayRef services, CFArrayRef mapping) {
    const CFStringRef key = cfstring("UserKeyMapping");
    if (!key) return;
    for (CFIndex i = 0; i < CFArrayGetCount(services); ++i) {
        auto service = static_cast<IOHIDServiceClientRef>(const_cast<void*>(CFArrayGetValueAtIndex(services, i)));
        if (IOHIDServiceClientConformsTo(service, kHIDPage_GenericDesktop, kHIDUsage_GD_Keyboard))
            IOHIDServiceClientSetProperty(service, key, mapping);  // a refusal changes nothing
    }
    CFRelease(key);
}

// Runs `body(services)` with the HID system's services, when it answers at all.
template <class Body>
void with_keyboards(Body body) {
    const IOHIDEventSystemClientRef client = IOHIDEventSystemClientCreateSimpleClient(kCFAllocatorDefault);
    if (!client) return;
    const CFArrayRef services = IOHIDEventSystemClientCopyServices(client);
    if (!services) {
        CFRelease(client);
        return;
    }
    body(services);
    CFRelease(services);
    CFRelease(client);
}

}  // namespace

extern "C" void capslock_disable(void) {
    with_keyboards([](CFArrayRef services) {
        const CFNumberRef src = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &caps_lock_key);
        const CFNumberRef dst = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &no_key);
        const CFStringRef src_key = cfstring("HIDKeyboardModifierMappingSrc");
        const CFStringRef dst_key = cfstring("HIDKeyboardModifierMappingDst");
        if (src && dst && src_key && dst_key) {
            const void* keys[] = {src_key, dst_key};
            const void* values[] = {src, dst};
            const CFDictionaryRef pair = CFDictionaryCreate(kCFAllocatorDefault, keys, values, 2,
                                                            &kCFTypeDictionaryKeyCallBacks,
                                                            &kCFTypeDictionaryValueCallBacks);
            if (pair) {
                const void* items[] = {pair};
                const CFArrayRef mapping = CFArrayCreate(kCFAllocatorDefault, items, 1, &kCFTypeArrayCallBacks);
                if (mapping) {
                    set_keyboard_mapping(services, mapping);
                    CFRelease(mapping);
                }
                CFRelease(pair);
            }
        }
        for (CFTypeRef made : {CFTypeRef(src), CFTypeRef(dst), CFTypeRef(src_key), CFTypeRef(dst_key)})
            if (made) CFRelease(made);
    });
}

extern "C" void capslock_enable(void) {
    with_keyboards([](CFArrayRef services) {
        const CFArrayRef nothing = CFArrayCreate(kCFAllocatorDefault, nullptr, 0, &kCFTypeArrayCallBacks);
        if (!nothing) return;
        set_keyboard_mapping(services, nothing);
        CFRelease(nothing);
    });
}
