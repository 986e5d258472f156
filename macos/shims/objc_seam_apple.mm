// The Objective-C seam on macOS: each call is one message through the
// runtime. Built without ARC, so retains and releases are the shims' own.
#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>
#include <dlfcn.h>
#include <objc/message.h>
#include <objc/runtime.h>

#include "macos/shims/objc_seam.h"

#if __has_feature(objc_arc)
#error "objc_seam_apple.mm manages references by hand; build it with -fno-objc-arc"
#endif

namespace macos::objc {

namespace {
inline id obj(Id o) { return static_cast<id>(o); }
inline SEL sel_of(Sel s) { return static_cast<SEL>(const_cast<void*>(s)); }
}  // namespace

Id class_named(const char* name) { return static_cast<Id>(objc_getClass(name)); }

Sel selector(const char* name) { return sel_registerName(name); }

Id alloc(Id cls) {
    return reinterpret_cast<id (*)(id, SEL)>(objc_msgSend)(obj(cls), @selector(alloc));
}

Id retain(Id object) { return [obj(object) retain]; }

void release(Id object) { [obj(object) release]; }

Id send(Id receiver, Sel sel) {
    return reinterpret_cast<id (*)(id, SEL)>(objc_msgSend)(obj(receiver), sel_of(sel));
}

bool responds(Id receiver, Sel sel) { return [obj(receiver) respondsToSelector:sel_of(sel)]; }

bool send(Id receiver, Sel sel, Id arg) noexcept {
    @try {
        reinterpret_cast<void (*)(id, SEL, id)>(objc_msgSend)(obj(receiver), sel_of(sel), obj(arg));
        return true;
    } @catch (id) {
        return false;
    }
}

bool send(Id receiver, Sel sel, Id first, long long number, Id second) noexcept {
    @try {
        reinterpret_cast<void (*)(id, SEL, id, long long, id)>(objc_msgSend)(
            obj(receiver), sel_of(sel), obj(first), number, obj(second));
        return true;
    } @catch (id) {
        return false;
    }
}

Id send_observer(Id center, Sel sel, Id name, Id object, Id queue, void (*handler)()) {
    // The centre copies the block; it captures only the function pointer.
    void (^block)(NSNotification*) = ^(NSNotification*) {
      handler();
    };
    return reinterpret_cast<id (*)(id, SEL, id, id, id, id)>(objc_msgSend)(
        obj(center), sel_of(sel), obj(name), obj(object), obj(queue), block);
}

Id new_empty_array() { return [[NSArray alloc] init]; }

Id workspace_will_sleep_notification() { return NSWorkspaceWillSleepNotification; }

Id application_did_resign_active_notification() { return NSApplicationDidResignActiveNotification; }

std::uint32_t window_display() {
    NSWindow* window = NSApp.keyWindow;
    if (!window) window = NSApp.mainWindow;
    if (!window) window = NSApp.windows.firstObject;
    NSNumber* number = window.screen.deviceDescription[@"NSScreenNumber"];
    return number ? number.unsignedIntValue : 0;
}

bool os_at_least(long major, long minor) {
    const NSOperatingSystemVersion version{major, minor, 0};
    return [[NSProcessInfo processInfo] isOperatingSystemAtLeastVersion:version];
}

bool set_system_modal_close_box(bool shown) {
    // Not published: looked up, not linked, so that a system without it
    // still runs the program.
    static void* const function = [] {
        void* framework = dlopen("/System/Library/PrivateFrameworks/DFRFoundation.framework/DFRFoundation",
                                 RTLD_LAZY | RTLD_LOCAL);
        return framework ? dlsym(framework, "DFRSystemModalShowsCloseBoxWhenFrontMost") : nullptr;
    }();
    if (!function) return false;
    reinterpret_cast<void (*)(BOOL)>(function)(shown ? YES : NO);
    return true;
}

}  // namespace macos::objc
