#include "linux/x11_keyboard.h"

#include <glib.h>

#include <cstdio>
#include <cstring>
#include <utility>

#include "linux/watchdog.h"

// Last: Xlib's macros (None, Bool, Status...) must not reach the headers above.
#include <X11/XKBlib.h>

namespace linux_lock {
namespace {

constexpr unsigned MAP_PARTS = XkbKeyTypesMask | XkbKeySymsMask | XkbKeyActionsMask;

struct Map {
    XkbDescPtr desc;
    explicit Map(Display* display) : desc(XkbGetMap(display, MAP_PARTS, XkbUseCoreKbd)) {}
    ~Map() {
        if (desc) XkbFreeKeyboard(desc, 0, True);
    }
    Map(const Map&) = delete;
    Map& operator=(const Map&) = delete;

    // The action at a place of the saved copy, or null when this keymap has
    // no such place.
    XkbAction* at(const KeyAction& place) const {
        if (place.key < desc->min_key_code || place.key > desc->max_key_code || !XkbKeyHasActions(desc, place.key))
            return nullptr;
        if (place.index >= XkbKeyNumActions(desc, place.key)) return nullptr;
        return XkbKeyActionsPtr(desc, place.key) + place.index;
    }
};

static_assert(sizeof(XkbAction) == sizeof(KeyAction::bytes));

// Every key's actions of `map` to the server. (XkbSetMap's own request for
// actions alone is refused by the X server: BadValue.)
void send_actions(Display* display, const Map& map) {
    XkbMapChangesRec changes{};
    changes.changed = XkbKeyActionsMask;
    changes.first_key_act = map.desc->min_key_code;
    changes.num_key_acts = map.desc->max_key_code - map.desc->min_key_code + 1;
    XkbChangeMap(display, map.desc, &changes);
}

void put_state(Display* display, const SavedKeyboard& saved) {
    XkbLockModifiers(display, XkbUseCoreKbd, 0xff, saved.locked_mods);
    XkbLatchModifiers(display, XkbUseCoreKbd, 0xff, saved.latched_mods);
    XkbLockGroup(display, XkbUseCoreKbd, unsigned(saved.locked_group));
    XkbLatchGroup(display, XkbUseCoreKbd, unsigned(saved.latched_group));
}

// Whether every place the lock made NoAction still is: the keymap is the one
// the lock left (and not one loaded since, or another server's).
bool left_by_lock(const Map& map, const SavedKeyboard& saved) {
    for (const KeyAction& place : saved.actions) {
        const XkbAction* action = map.at(place);
        if (!action || action->type != XkbSA_NoAction) return false;
    }
    return true;
}

// Puts the saved actions, controls and state back. `only_if_left` (after a
// program that ended while locked): nothing at all unless the keymap is
// still as the lock left it; a keymap loaded since belongs to whoever loaded
// it, and so do the rest.
void put_back(Display* display, const SavedKeyboard& saved, bool only_if_left) {
    Map map(display);
    if (!map.desc) return;
    const bool left = left_by_lock(map, saved);
    if (only_if_left && !left) return;
    if (left && !saved.actions.empty()) {
        for (const KeyAction& place : saved.actions) std::memcpy(map.at(place), place.bytes.data(), place.bytes.size());
        send_actions(display, map);
    }
    XkbChangeEnabledControls(display, XkbUseCoreKbd, controls_off_while_locked(),
                             saved.controls & controls_off_while_locked());
    put_state(display, saved);
    XSync(display, False);
}

}  // namespace

std::unique_ptr<KeyboardHold> KeyboardHold::take(Display* display) {
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) return nullptr;
    Map map(display);
    if (!map.desc || XkbGetControls(display, XkbControlsEnabledMask, map.desc) != Success || !map.desc->ctrls)
        return nullptr;

    SavedKeyboard saved;
    saved.display = DisplayString(display);
    saved.locked_mods = state.locked_mods;
    saved.latched_mods = state.latched_mods;
    saved.locked_group = state.locked_group;
    saved.latched_group = state.latched_group;
    saved.controls = map.desc->ctrls->enabled_ctrls;
    for (int key = map.desc->min_key_code; key <= map.desc->max_key_code; ++key) {
        if (!XkbKeyHasActions(map.desc, key)) continue;
        XkbAction* actions = XkbKeyActionsPtr(map.desc, key);
        for (int i = 0, n = XkbKeyNumActions(map.desc, key); i < n; ++i) {
            if (!acts_on_server(actions[i].type)) continue;
            KeyAction place{std::uint8_t(key), std::uint16_t(i), {}};
            std::memcpy(place.bytes.data(), &actions[i], place.bytes.size());
            saved.actions.push_back(place);
            actions[i] = XkbAction{};
            actions[i].type = XkbSA_NoAction;
        }
    }

    // Kept before anything changes, so that whatever ends the program from
    // here on leaves what is needed to put it back (where the program chose a
    // place for it: one that runs no watcher, such as a test, keeps none).
    if (!saved_keyboard_path().empty() && !write_saved_keyboard(saved))
        std::fprintf(stderr, "Quorvelin: cannot keep a copy of the keyboard's state at %s\n",
                     saved_keyboard_path().c_str());
    if (!saved.actions.empty()) send_actions(display, map);
    XkbChangeEnabledControls(display, XkbUseCoreKbd, controls_off_while_locked(), 0);
    // Turning StickyKeys off lets go of what they latched and locked.
    put_state(display, saved);
    XFlush(display);
    return std::make_unique<KeyboardHold>(display, std::move(saved));
}

KeyboardHold::~KeyboardHold() {
    put_back(display_, saved_, false);
    remove_saved_keyboard();
}

void prepare_keyboard_restore() {
    choose_saved_keyboard_path(g_get_user_runtime_dir(), g_getenv("DISPLAY"));
    Watchdog::put_back_with(restore_saved_keyboard);
}

void restore_saved_keyboard() {
    const std::optional<SavedKeyboard> saved = read_saved_keyboard();
    if (!saved) return;
    if (Display* display = XOpenDisplay(saved->display.c_str())) {
        put_back(display, *saved, true);
        XCloseDisplay(display);
    }
    remove_saved_keyboard();
}

}  // namespace linux_lock
