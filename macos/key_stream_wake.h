// The key stream's hook into the main run loop: keys the tap offers during a
// pass of the loop go to the forwarding thread just before the loop sleeps.
#pragma once

#include "macos/apple_api.h"

namespace macos {

// Adds to `loop`, in the common modes, a repeating observer of
// kCFRunLoopBeforeWaiting that calls diag::loop_pass(). False when the
// observer could not be made. The loop holds the only reference.
bool add_key_stream_observer(CFRunLoopRef loop);

// Once per process: add_key_stream_observer on the main run loop.
void watch_main_run_loop();

}  // namespace macos
