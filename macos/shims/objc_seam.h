// The few Objective-C operations the Touch Bar and sleep-observer shims need,
// as plain typed calls. On Apple builds they are thin wrappers over the
// Objective-C runtime (objc_seam_apple.mm); elsewhere the simulated system
// answers them. Everything the shims decide (which class, which selector on
// which OS version, what is retained, stored and released, what is called
// back) stays in the shims themselves.
//
// Ownership follows Cocoa's rules: `alloc`, `new_empty_array` and `retain`
// give the caller a reference it must `release`; everything else returned is
// not owned by the caller.
#pragma once

#include <cstdint>

namespace macos::objc {

using Id = void*;
using Sel = const void*;

Id class_named(const char* name);   // objc_getClass
Sel selector(const char* name);     // sel_registerName
Id alloc(Id cls);
// -respondsToSelector: (sent to a class, it asks about class methods)
bool responds(Id receiver, Sel sel);
Id retain(Id object);
void release(Id object);

// - (id)sel
Id send(Id receiver, Sel sel);
// The two void messages end an exception the receiver raises here, with
// false: they run while input is held, where nothing may unwind.
// - (void)sel:(id)arg
bool send(Id receiver, Sel sel, Id arg) noexcept;
// - (void)sel:(id)first placement:(long long)number other:(id)second
bool send(Id receiver, Sel sel, Id first, long long number, Id second) noexcept;
// - (id)addObserverForName:(id)name object:(id)object queue:(id)queue
//        usingBlock:(void (^)(NSNotification*))block
// with a block that calls `handler` and ignores the notification.
Id send_observer(Id center, Sel sel, Id name, Id object, Id queue, void (*handler)());

// A new empty NSArray (owned).
Id new_empty_array();
// NSWorkspaceWillSleepNotification.
Id workspace_will_sleep_notification();
// NSApplicationDidResignActiveNotification.
Id application_did_resign_active_notification();
// The display (CGDirectDisplayID) of the screen that holds the application's
// key window, else its main or first window; 0 when it has none on screen.
std::uint32_t window_display();
// Whether the running system is at least macOS major.minor.
bool os_at_least(long major, long minor);
// DFRSystemModalShowsCloseBoxWhenFrontMost(shown), of the Touch Bar's private
// framework (DFRFoundation), looked up when first asked for: false when the
// system does not have it.
bool set_system_modal_close_box(bool shown);

}  // namespace macos::objc
