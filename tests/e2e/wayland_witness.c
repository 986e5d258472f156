/* Another Wayland client beside Quorvelin, for the lock's end-to-end tests on
 * a Wayland compositor.
 *
 *   record     a toplevel window titled "witness"; prints "ready" once it is
 *              shown, then one line per input that reaches it: "key <code>
 *              down|up" (X keycodes: evdev + 8), "button <1|2|3|n> press|
 *              release", "motion", "scroll", "focus in|out", "pointer in|out",
 *              "touch down|up|cancel", and "caps on|off" whenever the Caps
 *              Lock state it is told of changes
 *   pointer    a pointer device of the seat (the virtual-pointer protocol);
 *              prints "ready", then reads commands from standard input and
 *              prints "done" once the compositor has taken each:
 *                move X Y       to X,Y of the output (its size: W H on the
 *                               command line, default 1440 900)
 *                down N | up N  button N (1 left, 2 middle, 3 right) down or up
 *                scroll         one step of the wheel
 *                key CODE down|up
 *                               the key of evdev code CODE, from a keyboard of
 *                               the seat (the virtual-keyboard protocol) with
 *                               a whole US keymap: every code, not only those
 *                               of a text to type
 */
#define _GNU_SOURCE
#include <linux/input-event-codes.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "virtual-pointer-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

// One record shared by both modes: the listeners are registered with NULL data and reach
// everything through S. The pointers down to keyboard_manager are filled by global() during
// connect_all, and one stays NULL when the compositor does not announce that interface, so each
// mode tests those it needs. The members from surface on serve record alone.
struct state {
    struct wl_compositor* compositor;
    struct wl_shm* shm;
    struct wl_seat* seat;
    struct xdg_wm_base* wm_base;
    struct zwlr_virtual_pointer_manager_v1* pointer_manager;
    struct zwp_virtual_keyboard_manager_v1* keyboard_manager;
    struct wl_surface* surface;
    struct wl_buffer* buffer;
    // The size of the next buffer: record sets a start value, toplevel_configure replaces it and
    // surface_configure reads it.
    int width, height;
    int shown;
    int caps;  // -1 unknown
};

static struct state S = {.caps = -1};

// The attribute lets the compiler check the arguments against the format, as it does for printf.
static void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
static void say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    putchar('\n');
    // Standard output is fully buffered on a pipe, so without the flush a waiting reader would not
    // see the line until much later.
    fflush(stdout);
}

/* ---- the registry ---------------------------------------------------------- */

static void wm_ping(void* data, struct xdg_wm_base* base, uint32_t serial) {
    (void)data;
    // The answer must carry the serial of the ping; a client that does not answer may be treated
    // as hung by the compositor.
    xdg_wm_base_pong(base, serial);
}
static const struct xdg_wm_base_listener wm_listener = {wm_ping};

// Called once for each global the compositor announces, while connect_all waits. What it binds is
// kept in S and other interfaces are passed over. Of several seats the first one is kept.
static void global(void* data, struct wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
    (void)data;
    if (!strcmp(interface, wl_compositor_interface.name))
        S.compositor = wl_registry_bind(registry, name, &wl_compositor_interface, 4);
    else if (!strcmp(interface, wl_shm_interface.name))
        S.shm = wl_registry_bind(registry, name, &wl_shm_interface, 1);
    else if (!strcmp(interface, wl_seat_interface.name) && !S.seat)
        S.seat = wl_registry_bind(registry, name, &wl_seat_interface, version < 5 ? version : 5);
    else if (!strcmp(interface, xdg_wm_base_interface.name)) {
        // Version 1 is enough for the title, the app id and the configure events used here. The
        // listener follows at once, so that no ping finds the object without one.
        S.wm_base = wl_registry_bind(registry, name, &xdg_wm_base_interface, 1);
        xdg_wm_base_add_listener(S.wm_base, &wm_listener, NULL);
    } else if (!strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name))
        S.pointer_manager = wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1);
    else if (!strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name))
        S.keyboard_manager = wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1);
}
// Empty, but it has to exist: libwayland aborts the process when an event arrives whose listener
// entry is NULL. The other empty handlers below are there for the same reason.
static void global_remove(void* data, struct wl_registry* registry, uint32_t name) {
    (void)data, (void)registry, (void)name;
}
static const struct wl_registry_listener registry_listener = {global, global_remove};

// Both modes start here. On return the globals are bound and S can be tested for NULL; without a
// display the process ends with status 2.
static struct wl_display* connect_all(void) {
    struct wl_display* display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "cannot connect to the Wayland display\n");
        exit(2);
    }
    wl_registry_add_listener(wl_display_get_registry(display), &registry_listener, NULL);
    // The roundtrip blocks until the compositor has answered all earlier requests, so the globals
    // it had at that time have passed through global() by then.
    wl_display_roundtrip(display);
    return display;
}

/* ---- record ------------------------------------------------------------------ */

static struct wl_buffer* white_buffer(int width, int height) {
    // Four bytes per pixel without padding: at 240 by 160 the stride is 960 bytes and the size
    // 153600.
    const int stride = width * 4, size = stride * height;
    // An anonymous file in memory that the compositor can map through its descriptor; the name is
    // only a label.
    int fd = memfd_create("witness", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, size) < 0) exit(3);
    void* pixels = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pixels == MAP_FAILED) exit(3);
    // With all bits set each XRGB8888 pixel is white; its top byte is ignored.
    memset(pixels, 0xff, size);
    // The mapping is shared, so the pixels stay in the file after it is unmapped.
    munmap(pixels, size);
    struct wl_shm_pool* pool = wl_shm_create_pool(S.shm, fd, size);
    struct wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
    // The buffer keeps the pool's memory alive on the compositor's side, and libwayland duplicated
    // the descriptor when the request was made, so both can be let go here.
    wl_shm_pool_destroy(pool);
    close(fd);
    return buffer;
}

static void surface_configure(void* data, struct xdg_surface* surface, uint32_t serial) {
    (void)data;
    xdg_surface_ack_configure(surface, serial);
    if (S.buffer) wl_buffer_destroy(S.buffer);
    // Made anew at each configure, even when the size has not changed.
    S.buffer = white_buffer(S.width, S.height);
    wl_surface_attach(S.surface, S.buffer, 0, 0);
    wl_surface_damage(S.surface, 0, 0, S.width, S.height);
    wl_surface_commit(S.surface);
    // Later configures, such as those for a resize or a change of activation, redraw the window
    // without a second "ready".
    if (!S.shown) {
        S.shown = 1;
        say("ready");
    }
}
static const struct xdg_surface_listener surface_listener = {surface_configure};

static void toplevel_configure(void* data, struct xdg_toplevel* toplevel, int32_t width, int32_t height,
                               struct wl_array* states) {
    (void)data, (void)toplevel, (void)states;
    // A zero width or height leaves the choice to the client: the last size is kept, which is 240
    // by 160 until the compositor names another.
    if (width > 0 && height > 0) {
        S.width = width;
        S.height = height;
    }
}
// A request to close is ignored; the window stays until the process or the connection ends.
static void toplevel_close(void* data, struct xdg_toplevel* toplevel) { (void)data, (void)toplevel; }
static const struct xdg_toplevel_listener toplevel_listener = {.configure = toplevel_configure,
                                                               .close = toplevel_close};

static void kb_keymap(void* data, struct wl_keyboard* kb, uint32_t format, int32_t fd, uint32_t size) {
    (void)data, (void)kb, (void)format, (void)size;
    // The keymap is not needed, since raw key codes are printed, but the descriptor now belongs to
    // this process and would leak with each keymap if it were not closed.
    close(fd);
}
static void kb_enter(void* data, struct wl_keyboard* kb, uint32_t serial, struct wl_surface* surface,
                     struct wl_array* keys) {
    (void)data, (void)kb, (void)serial, (void)surface, (void)keys;
    // The keys already held when the focus arrives are not reported, so an "up" line can come
    // without a "down" before it.
    say("focus in");
}
static void kb_leave(void* data, struct wl_keyboard* kb, uint32_t serial, struct wl_surface* surface) {
    (void)data, (void)kb, (void)serial, (void)surface;
    say("focus out");
}
static void kb_key(void* data, struct wl_keyboard* kb, uint32_t serial, uint32_t time, uint32_t key, uint32_t state) {
    (void)data, (void)kb, (void)serial, (void)time;
    // The protocol carries evdev codes; KEY_A, 30, is printed as 38.
    say("key %u %s", key + 8, state == WL_KEYBOARD_KEY_STATE_PRESSED ? "down" : "up");
}
/* xkbcommon gives the real modifiers the first indices, in X's order: Lock is 1. */
static void kb_modifiers(void* data, struct wl_keyboard* kb, uint32_t serial, uint32_t depressed, uint32_t latched,
                         uint32_t locked, uint32_t group) {
    (void)data, (void)kb, (void)serial, (void)depressed, (void)latched, (void)group;
    // Only the locked mask counts, so a modifier that is merely held does not matter. A mask of
    // 0x2 gives 1, while 0x10 gives 0.
    const int caps = (locked & (1u << 1)) != 0;
    // Since S.caps starts at -1, the first event prints a line whatever the state. Locked masks of
    // 0, 0, 2, 0 in turn give "caps off", nothing, "caps on", "caps off".
    if (caps != S.caps) say("caps %s", caps ? "on" : "off");
    S.caps = caps;
}
// Key repeat is left to the client in Wayland, and none is made here: a held key gives a single
// "down".
static void kb_repeat(void* data, struct wl_keyboard* kb, int32_t rate, int32_t delay) {
    (void)data, (void)kb, (void)rate, (void)delay;
}
static const struct wl_keyboard_listener keyboard_listener = {kb_keymap, kb_enter, kb_leave, kb_key, kb_modifiers,
                                                              kb_repeat};

static void p_enter(void* data, struct wl_pointer* p, uint32_t serial, struct wl_surface* surface, wl_fixed_t x,
                    wl_fixed_t y) {
    (void)data, (void)p, (void)serial, (void)surface, (void)x, (void)y;
    say("pointer in");
}
static void p_leave(void* data, struct wl_pointer* p, uint32_t serial, struct wl_surface* surface) {
    (void)data, (void)p, (void)serial, (void)surface;
    say("pointer out");
}
static void p_motion(void* data, struct wl_pointer* p, uint32_t time, wl_fixed_t x, wl_fixed_t y) {
    (void)data, (void)p, (void)time, (void)x, (void)y;
    say("motion");
}
static void p_button(void* data, struct wl_pointer* p, uint32_t serial, uint32_t time, uint32_t button,
                     uint32_t state) {
    (void)data, (void)p, (void)serial, (void)time;
    // Other buttons keep their evdev code: BTN_SIDE is printed as 275.
    unsigned n = button == BTN_LEFT ? 1 : button == BTN_MIDDLE ? 2 : button == BTN_RIGHT ? 3 : button;
    say("button %u %s", n, state == WL_POINTER_BUTTON_STATE_PRESSED ? "press" : "release");
}
static void p_axis(void* data, struct wl_pointer* p, uint32_t time, uint32_t axis, wl_fixed_t value) {
    (void)data, (void)p, (void)time, (void)axis, (void)value;
    // One line per axis event, without direction or distance; a scroll along both axes at once
    // gives two.
    say("scroll");
}
static void p_frame(void* data, struct wl_pointer* p) { (void)data, (void)p; }
static void p_axis_source(void* data, struct wl_pointer* p, uint32_t source) { (void)data, (void)p, (void)source; }
static void p_axis_stop(void* data, struct wl_pointer* p, uint32_t time, uint32_t axis) {
    (void)data, (void)p, (void)time, (void)axis;
}
// A wheel step brings this event next to the plain axis event, which already prints "scroll"; a
// line here would count the step twice.
static void p_axis_discrete(void* data, struct wl_pointer* p, uint32_t axis, int32_t discrete) {
    (void)data, (void)p, (void)axis, (void)discrete;
}
static const struct wl_pointer_listener pointer_listener = {
    .enter = p_enter,
    .leave = p_leave,
    .motion = p_motion,
    .button = p_button,
    .axis = p_axis,
    .frame = p_frame,
    .axis_source = p_axis_source,
    .axis_stop = p_axis_stop,
    .axis_discrete = p_axis_discrete,
};

/* Touches on its window (their moves and frames are not told). */
static void t_down(void* data, struct wl_touch* t, uint32_t serial, uint32_t time, struct wl_surface* surface,
                   int32_t id, wl_fixed_t x, wl_fixed_t y) {
    (void)data, (void)t, (void)serial, (void)time, (void)surface, (void)id, (void)x, (void)y;
    say("touch down");
}
static void t_up(void* data, struct wl_touch* t, uint32_t serial, uint32_t time, int32_t id) {
    (void)data, (void)t, (void)serial, (void)time, (void)id;
    say("touch up");
}
static void t_motion(void* data, struct wl_touch* t, uint32_t time, int32_t id, wl_fixed_t x, wl_fixed_t y) {
    (void)data, (void)t, (void)time, (void)id, (void)x, (void)y;
}
static void t_frame(void* data, struct wl_touch* t) { (void)data, (void)t; }
static void t_cancel(void* data, struct wl_touch* t) {
    (void)data, (void)t;
    say("touch cancel");
}
// Shape and orientation came with version 6 of the seat, and global() binds at most version 5, so
// these two only complete the table.
static void t_shape(void* data, struct wl_touch* t, int32_t id, wl_fixed_t major, wl_fixed_t minor) {
    (void)data, (void)t, (void)id, (void)major, (void)minor;
}
static void t_orientation(void* data, struct wl_touch* t, int32_t id, wl_fixed_t orientation) {
    (void)data, (void)t, (void)id, (void)orientation;
}
static const struct wl_touch_listener touch_listener = {
    .down = t_down,
    .up = t_up,
    .motion = t_motion,
    .frame = t_frame,
    .cancel = t_cancel,
    .shape = t_shape,
    .orientation = t_orientation,
};

/* A headless compositor has a keyboard or a pointer only while a virtual one
 * is there: each is taken as it comes and let go as it goes. */
static void seat_capabilities(void* data, struct wl_seat* seat, uint32_t caps) {
    (void)data;
    // Static, so that the devices outlive the call: the event gives the whole set of capabilities,
    // not the change, and is compared with what is held. If a pointer joins a keyboard, the
    // keyboard object stays and only the pointer is created.
    static struct wl_keyboard* keyboard;
    static struct wl_pointer* pointer;
    static struct wl_touch* touch;
    if ((caps & WL_SEAT_CAPABILITY_TOUCH) && !touch) {
        touch = wl_seat_get_touch(seat);
        wl_touch_add_listener(touch, &touch_listener, NULL);
    } else if (!(caps & WL_SEAT_CAPABILITY_TOUCH) && touch) {
        wl_touch_release(touch);
        // Back to NULL, so that the device is taken again if the capability returns.
        touch = NULL;
    }
    if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) && !keyboard) {
        keyboard = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(keyboard, &keyboard_listener, NULL);
    } else if (!(caps & WL_SEAT_CAPABILITY_KEYBOARD) && keyboard) {
        wl_keyboard_release(keyboard);
        keyboard = NULL;
    }
    if ((caps & WL_SEAT_CAPABILITY_POINTER) && !pointer) {
        pointer = wl_seat_get_pointer(seat);
        wl_pointer_add_listener(pointer, &pointer_listener, NULL);
    } else if (!(caps & WL_SEAT_CAPABILITY_POINTER) && pointer) {
        wl_pointer_release(pointer);
        pointer = NULL;
    }
}
static void seat_name(void* data, struct wl_seat* seat, const char* name) { (void)data, (void)seat, (void)name; }
static const struct wl_seat_listener seat_listener = {seat_capabilities, seat_name};

// Sets up the window and then only dispatches: the lines are printed by the listeners. The loop
// ends when the connection fails, and the status is 0 even then.
static int record(void) {
    struct wl_display* display = connect_all();
    if (!S.compositor || !S.shm || !S.seat || !S.wm_base) {
        fprintf(stderr, "the compositor lacks a global this needs\n");
        return 2;
    }
    wl_seat_add_listener(S.seat, &seat_listener, NULL);
    // Needed before the first configure, which may leave the size open.
    S.width = 240;
    S.height = 160;
    S.surface = wl_compositor_create_surface(S.compositor);
    struct xdg_surface* xdg = xdg_wm_base_get_xdg_surface(S.wm_base, S.surface);
    xdg_surface_add_listener(xdg, &surface_listener, NULL);
    struct xdg_toplevel* toplevel = xdg_surface_get_toplevel(xdg);
    xdg_toplevel_add_listener(toplevel, &toplevel_listener, NULL);
    xdg_toplevel_set_title(toplevel, "witness");
    xdg_toplevel_set_app_id(toplevel, "witness");
    // This first commit carries no buffer; it asks the compositor for the initial configure, and
    // surface_configure then supplies the picture.
    wl_surface_commit(S.surface);
    while (wl_display_dispatch(display) != -1) {
    }
    return 0;
}

/* ---- pointer ----------------------------------------------------------------- */

static uint32_t now_ms(void) {
    // Milliseconds of the monotonic clock cut to 32 bits, as the protocols want: 12 s and
    // 345678901 ns give 12345. The value wraps after about 49.7 days, so only differences mean
    // anything.
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint32_t)(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

// Numbers outside 1 to 3 all become BTN_SIDE.
static uint32_t evdev_button(int n) { return n == 1 ? BTN_LEFT : n == 2 ? BTN_MIDDLE : n == 3 ? BTN_RIGHT : BTN_SIDE; }

/* A keyboard of the seat with the US keymap, or NULL where the compositor
 * makes none. */
static struct zwp_virtual_keyboard_v1* whole_keyboard(void) {
    if (!S.keyboard_manager) return NULL;
    struct xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    const struct xkb_rule_names names = {.rules = "evdev", .model = "pc105", .layout = "us"};
    // A failure at any step passes NULL on to the next, so the single test of text below covers
    // all three.
    struct xkb_keymap* keymap = context ? xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : NULL;
    char* text = keymap ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : NULL;
    if (!text) {
        fprintf(stderr, "no keymap for the keyboard\n");
        exit(3);
    }
    // The terminating zero is part of the keymap format, so it is counted, written and announced.
    const size_t size = strlen(text) + 1;
    int fd = memfd_create("keymap", MFD_CLOEXEC);
    if (fd < 0 || write(fd, text, size) != (ssize_t)size) exit(3);
    struct zwp_virtual_keyboard_v1* k = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(S.keyboard_manager, S.seat);
    // The keymap has to come before the first key; the protocol makes a key without one an error.
    zwp_virtual_keyboard_v1_keymap(k, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, (uint32_t)size);
    close(fd);
    free(text);
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
    return k;
}

// Creates the devices, then handles one line at a time: send the events, wait for the compositor,
// print "done". A test can thus rely on an input having been processed before it looks at its
// effect.
static int pointer(int argc, char** argv) {
    // The size is taken only when both numbers are given; a single one is ignored.
    const unsigned width = argc >= 2 ? (unsigned)atoi(argv[0]) : 1440;
    const unsigned height = argc >= 2 ? (unsigned)atoi(argv[1]) : 900;
    struct wl_display* display = connect_all();
    if (!S.pointer_manager || !S.seat) {
        fprintf(stderr, "the compositor has no virtual pointers\n");
        return 2;
    }
    struct zwlr_virtual_pointer_v1* p = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(S.pointer_manager, S.seat);
    struct zwp_virtual_keyboard_v1* keyboard = whole_keyboard();
    // The devices have been created on the compositor's side before "ready" is printed.
    wl_display_roundtrip(display);
    say("ready");
    char line[128];
    while (fgets(line, sizeof line, stdin)) {
        int x = 0, y = 0, n = 0;
        char state[8] = "";
        // Keys are handled apart because they go to another device and need no pointer frame.
        // Without a virtual keyboard a key line falls through and is reported as unknown. The 7 in
        // the format leaves room in state for the terminating zero.
        if (sscanf(line, "key %d %7s", &n, state) == 2 && keyboard && (!strcmp(state, "down") || !strcmp(state, "up"))) {
            zwp_virtual_keyboard_v1_key(keyboard, now_ms(), (uint32_t)n,
                                        !strcmp(state, "down") ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
            // A negative result means the connection is lost, for instance after a protocol error;
            // the process then ends without a "done".
            if (wl_display_roundtrip(display) < 0) return 1;
            say("done");
            continue;
        }
        // The position is sent with the output's size as its extent, so the compositor scales it:
        // with 1440 by 900, "move 720 450" lands in the middle.
        if (sscanf(line, "move %d %d", &x, &y) == 2)
            zwlr_virtual_pointer_v1_motion_absolute(p, now_ms(), (uint32_t)x, (uint32_t)y, width, height);
        else if (sscanf(line, "down %d", &n) == 1)
            zwlr_virtual_pointer_v1_button(p, now_ms(), evdev_button(n), WL_POINTER_BUTTON_STATE_PRESSED);
        else if (sscanf(line, "up %d", &n) == 1)
            zwlr_virtual_pointer_v1_button(p, now_ms(), evdev_button(n), WL_POINTER_BUTTON_STATE_RELEASED);
        else if (!strncmp(line, "scroll", 6)) {
            zwlr_virtual_pointer_v1_axis_source(p, WL_POINTER_AXIS_SOURCE_WHEEL);
            // One discrete step along with its distance in fixed point, 15 * 256 = 3840; a
            // positive value on the vertical axis scrolls down.
            zwlr_virtual_pointer_v1_axis_discrete(p, now_ms(), WL_POINTER_AXIS_VERTICAL_SCROLL, wl_fixed_from_int(15), 1);
        } else {
            fprintf(stderr, "unknown command: %s", line);
            // No "done" follows an unknown line, and reading goes on with the next one.
            continue;
        }
        // Closes the group of events sent above, so that the wheel's source and step count as one
        // action.
        zwlr_virtual_pointer_v1_frame(p);
        if (wl_display_roundtrip(display) < 0) return 1;
        say("done");
    }
    // Standard input has closed. The last roundtrip makes sure that the destroy requests reach the
    // compositor before the process exits.
    zwlr_virtual_pointer_v1_destroy(p);
    if (keyboard) zwp_virtual_keyboard_v1_destroy(keyboard);
    wl_display_roundtrip(display);
    return 0;
}

// Each mode gets the arguments after its name. A missing or unknown mode ends with status 2.
int main(int argc, char** argv) {
    if (argc >= 2 && !strcmp(argv[1], "record")) return record();
    if (argc >= 2 && !strcmp(argv[1], "pointer")) return pointer(argc - 2, argv + 2);
    fprintf(stderr, "usage: wayland_witness record | pointer [W H]\n");
    return 2;
}
