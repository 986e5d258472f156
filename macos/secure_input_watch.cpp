#include "macos/secure_input_watch.h"

#include <mutex>

#include "macos/apple_api.h"
#include "macos/input_lock.h"

namespace macos {

namespace {

// No notification tells of the change: it is asked for. Keys typed between
// its coming on and the next look reach the applications.
constexpr CFTimeInterval look_every = 0.25;

std::mutex LOCK;
CFRunLoopTimerRef WATCH = nullptr;

void look(CFRunLoopTimerRef, void*) {
    if (secure_input_on() && is_locked()) end_lock_for_the_system();
}

}  // namespace

bool secure_input_on() { return IsSecureEventInputEnabled(); }

void watch_secure_input() {
    std::lock_guard<std::mutex> guard(LOCK);
    if (WATCH) return;
    WATCH = CFRunLoopTimerCreate(kCFAllocatorDefault, CFAbsoluteTimeGetCurrent() + look_every, look_every, 0, 0,
                                 &look, nullptr);
    if (WATCH) CFRunLoopAddTimer(CFRunLoopGetMain(), WATCH, kCFRunLoopCommonModes);
}

void stop_watching_secure_input() {
    std::lock_guard<std::mutex> guard(LOCK);
    if (!WATCH) return;
    CFRunLoopTimerInvalidate(WATCH);
    CFRelease(WATCH);
    WATCH = nullptr;
}

}  // namespace macos
