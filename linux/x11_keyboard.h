// The X server's keyboard held still for a lock (keyboard_state.h says what
// is taken away and why), and put back after it: at the end of the lock, by
// the watcher when the program ends while locked, and at the next start.
#pragma once

#include <memory>

#include "linux/keyboard_state.h"

struct _XDisplay;  // Xlib's Display

namespace linux_lock {

class KeyboardHold {
public:
    // Saves the keyboard's state, controls and key actions (to memory and to
    // the saved copy), then takes away what acts on the server. Null when
    // the server has no XKB keyboard (nothing changed then).
    static std::unique_ptr<KeyboardHold> take(_XDisplay*);
    // Puts it all back as it was and forgets the saved copy.
    ~KeyboardHold();

    KeyboardHold(_XDisplay* display, SavedKeyboard saved) : display_(display), saved_(std::move(saved)) {}
    KeyboardHold(const KeyboardHold&) = delete;
    KeyboardHold& operator=(const KeyboardHold&) = delete;

private:
    _XDisplay* display_;
    SavedKeyboard saved_;
};

// Chooses where the saved copy lives and has the watcher put it back if the
// program ends while locked. Call before the watcher is forked.
void prepare_keyboard_restore();

// Puts back a keyboard that a program left held when it ended (the saved
// copy, if there is one and its X server still has the keymap as that
// program left it), then forgets the copy. Opens a connection of its own.
void restore_saved_keyboard();

}  // namespace linux_lock
