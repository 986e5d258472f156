// The keyboard of an X server as a lock finds it, and the rule of what the
// lock takes away from it meanwhile.
//
// An X server acts on some keys itself, whatever the grabs: it toggles the
// lock keys and the layout group, turns the AccessX controls on and off
// (Shift five times: StickyKeys; Shift held: SlowKeys; Shift+NumLock with
// pointer keys: MouseKeys), and runs the keymap's server-side actions
// (Terminate, SwitchScreen, the private Ungrab and ClsGrb, MouseKeys'
// pointer moves and buttons). While locked, every key action but a plain
// modifier held down is made NoAction and the controls that act on keys are
// off; at the end of the lock the actions, the controls and the locked and
// latched state go back exactly as they were. What was taken away is kept in
// a file of the user's runtime directory too, so that a program that dies
// while locked has it put back by its watcher or by its next start
// (x11_keyboard.h does all that on the server). This file has no Xlib in it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace linux_lock {

// One action of the keymap as the server stores it (an XkbAction: its type,
// then seven bytes of data), at the place of its key.
struct KeyAction {
    std::uint8_t key = 0;       // the key code
    std::uint16_t index = 0;    // its place among the key's actions (group × width + level)
    std::array<std::uint8_t, 8> bytes{};
    bool operator==(const KeyAction&) const = default;
};

struct SavedKeyboard {
    std::string display;           // the X display it was read from
    std::uint8_t locked_mods = 0;  // the real modifiers locked (Caps, Num, Scroll...)
    std::uint8_t latched_mods = 0;
    std::int16_t locked_group = 0; // the layout group
    std::int16_t latched_group = 0;
    std::uint32_t controls = 0;    // the enabled XKB controls (XkbGetControls' enabled_ctrls)
    std::vector<KeyAction> actions;  // those the lock made NoAction, as they were
    bool operator==(const SavedKeyboard&) const = default;
};

// Whether an action of this type acts on the server or its state when its
// key goes down: everything but nothing and a modifier held for as long as
// its key is (which ends with the key and changes nothing that lasts).
bool acts_on_server(std::uint8_t action_type);

// The XKB controls that act on keys or turn on from keys: StickyKeys,
// SlowKeys, BounceKeys, MouseKeys and its acceleration, the AccessX keyboard
// toggles and their time-out. Off while locked.
std::uint32_t controls_off_while_locked();

// The enabled controls while locked, for these enabled before.
inline std::uint32_t controls_while_locked(std::uint32_t enabled) { return enabled & ~controls_off_while_locked(); }

// The saved copy as the file holds it, and back; nothing from a text that is
// not whole (a file cut short, of another version, or not ours).
std::string to_text(const SavedKeyboard&);
std::optional<SavedKeyboard> from_text(std::string_view);

// Where the saved copy lives while locked: in the user's runtime directory,
// one per X display. Chosen once before the watcher is forked, from the
// DISPLAY the program will open; empty when there is no runtime directory.
const std::string& saved_keyboard_path();
void choose_saved_keyboard_path(const char* runtime_dir, const char* display);

// The saved copy at saved_keyboard_path(), if there is a whole one.
std::optional<SavedKeyboard> read_saved_keyboard();
// Written whole or not at all (a new file renamed over the old); false when
// it could not be.
bool write_saved_keyboard(const SavedKeyboard&);
void remove_saved_keyboard();

}  // namespace linux_lock
