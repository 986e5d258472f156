/*
 * Ties the diagnostic key stream to a run loop, so that queued keys move on each time the loop is
 * about to sleep.
 */
#include "macos/key_stream_wake.h"

#include <cstdio>

#include "diag/key_stream.h"

namespace macos {
namespace {

void before_waiting(CFRunLoopObserverRef, CFRunLoopActivity, void*) { diag::loop_pass(); }

}  // namespace

bool add_key_stream_observer(CFRunLoopRef loop) {
    const CFRunLoopObserverRef observer = CFRunLoopObserverCreate(
        kCFAllocatorDefault, kCFRunLoopBeforeWaiting, true, 0, &before_waiting, nullptr);
    if (!observer) return false;
    CFRunLoopAddObserver(loop, observer, kCFRunLoopCommonModes);
    // Only after the add, which retains the observer: released earlier, it would be freed.
    CFRelease(observer);
    return true;
}

void watch_main_run_loop() {
    // The first result stays, failure included: later calls add no second observer and do not
    // retry.
    static const bool added = add_key_stream_observer(CFRunLoopGetMain());
    if (!added) std::fprintf(stderr, "no run-loop observer: diagnostic keys stay queued\n");
}

}  // namespace macos
