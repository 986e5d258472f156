// The event tap's callback: every keyboard, pointer, scroll and gesture event
// of the system passes through it while the lock is on. It drops everything
// but a held left or right press (see input/held_press.h) and offers each key
// it drops to the diagnostic key stream.
#pragma once

#include <atomic>
#include <cstdint>

#include "input/held_press.h"
#include "macos/apple_api.h"

namespace macos {

// Bit n for each event type n the callback handles (the two tap-disabled
// notifications come without asking).
inline constexpr CGEventMask EVENT_MASK = 0x5EE5C5CFE;

// The live tap's port while locked, null otherwise. Owned by the lock
// controller; the callback only reads it.
extern std::atomic<CFMachPortRef> TAP_RAW;

// The press being tracked: input::PRESS_IDLE, PRESS_HELD or PRESS_DELIVERED.
extern std::atomic<std::uint8_t> PRESS_STATE;
// The button (0 left, 1 right) of the press that last went from idle to held.
extern std::atomic<std::uint8_t> PRESS_BTN;
// Raised just before the program posts its own mouse-down.
extern std::atomic<bool> SYNTHETIC_FLAG;

// The held-press rule over the three statics above.
input::HeldPress& press_rule();

CGEventRef tap_callback(CGEventTapProxy proxy, CGEventType type, CGEventRef event, void* user_info);

// The press thread: after the hold, posts a copy of the press (type 1 or 3 at
// `location`) if it is still held.
void deliver_held_press(std::uint32_t type, CGPoint location);

}  // namespace macos
