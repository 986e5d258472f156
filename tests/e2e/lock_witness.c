/* Another X client beside Quorvelin: it records what input reaches it, asks
 * the server about grabs, the pointer, Caps Lock and the screen saver, and
 * plays logind and the desktop's screen saver service on a private bus. The
 * lock's end-to-end tests look at the lock from here.
 *
 *   record X Y W H        a window at X,Y that the window manager leaves
 *                         alone; prints "ready <id>", then one line per key,
 *                         button and motion that reaches it
 *   grabs                 "keyboard free|taken pointer free|taken"
 *   hold-grab             grabs the keyboard, prints "held" or "refused",
 *                         keeps it until standard input closes
 *   cover X Y W H         an ordinary window at X,Y that the window manager
 *                         manages (and may stack and activate); prints
 *                         "ready <id>", then lives until standard input closes
 *   hide-and-grab ID minimize|unmap MS
 *                         hides window ID as another program could, grabs the
 *                         keyboard as soon as the server lets it (hiding it
 *                         again when the lock's grab came back first), prints
 *                         "held after <ms>", prints one line per key that
 *                         reaches it while it holds the grab for MS ms, then
 *                         lets go and prints "released"
 *   caps [on|off]         prints Caps Lock's state, or sets it
 *   keyboard              the keyboard's state: "locked-mods N latched-mods N
 *                         group N latched-group N controls 0xN buttons 0xN"
 *                         (the XKB controls enabled, the pointer buttons down)
 *   controls MASK VALUES  turns the XKB controls of MASK on or off as VALUES
 *                         says (hexadecimal XkbGetControls masks)
 *   cloth SEED CHORDS     wipes the keyboard and the mouse through XTEST as a
 *                         cloth would: CHORDS times, chosen by SEED, one to
 *                         four keys over every key code pressed together,
 *                         or a short click, a scroll or a move
 *   chord KEY...          presses the key codes given in order through XTEST
 *                         and lets go of them in reverse (xdotool sets the
 *                         layout group around its keys, which hides a change
 *                         of the group by them)
 *   actions               every key's XKB actions as the server holds them,
 *                         one line per key that has any: "KEY hex hex..."
 *   pointer               "X Y"
 *   cursor                "blank" or "visible"
 *   screensaver           "on", "off" or "disabled"
 *   sleep true|false      emits logind's PrepareForSleep as org.freedesktop.login1
 *                         on the system bus
 *   logind                owns org.freedesktop.login1 on the system bus as
 *                         logind does and serves its Inhibit and its sleep
 *                         (tests/support/login_standin.h, whose lines it
 *                         prints); prints "ready", then for each line read
 *                         from standard input: "true" or "false" emits
 *                         PrepareForSleep alone and prints "sent"; "suspend"
 *                         sleeps as logind does, and at the moment of the
 *                         sleep grabs the keyboard and the pointer as a screen
 *                         locker would, printing "locker: keyboard
 *                         held|refused pointer held|refused" (let go at the
 *                         wake-up)
 *   inhibitor             serves org.freedesktop.ScreenSaver on the session
 *                         bus; prints "ready", then "inhibit <cookie>" and
 *                         "uninhibit <cookie>" for each call
 */
#include <gio/gio.h>
#include <glib-unix.h>

#include "tests/support/login_standin.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/scrnsaver.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static Display* open_display(void) {
    Display* d = XOpenDisplay(NULL);
    if (!d) {
        fprintf(stderr, "cannot open display\n");
        exit(2);
    }
    return d;
}

static int record(int argc, char** argv) {
    if (argc < 4) return 2;
    Display* d = open_display();
    /* Left alone by the window manager: placed where asked and shown at
     * once; its focus is set directly. */
    XSetWindowAttributes attributes = {0};
    attributes.override_redirect = True;
    attributes.background_pixel = 0xffffff;
    Window w = XCreateWindow(d, DefaultRootWindow(d), atoi(argv[0]), atoi(argv[1]), (unsigned)atoi(argv[2]),
                             (unsigned)atoi(argv[3]), 0, CopyFromParent, InputOutput, CopyFromParent,
                             CWOverrideRedirect | CWBackPixel, &attributes);
    XStoreName(d, w, "witness");
    XSelectInput(d, w, KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                           StructureNotifyMask);
    XMapWindow(d, w);
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);
        switch (e.type) {
        case MapNotify:
            printf("ready 0x%lx\n", w);
            break;
        case KeyPress:
        case KeyRelease:
            printf("key %u %s\n", e.xkey.keycode, e.type == KeyPress ? "down" : "up");
            break;
        case ButtonPress:
        case ButtonRelease:
            printf("button %u %s\n", e.xbutton.button, e.type == ButtonPress ? "press" : "release");
            break;
        case MotionNotify:
            printf("motion %d %d\n", e.xmotion.x_root, e.xmotion.y_root);
            break;
        default:
            continue;
        }
        fflush(stdout);
    }
}

static int cover(int argc, char** argv) {
    if (argc < 4) return 2;
    Display* d = open_display();
    XSetWindowAttributes attributes = {0};
    attributes.background_pixel = 0x808080;
    Window w = XCreateWindow(d, DefaultRootWindow(d), atoi(argv[0]), atoi(argv[1]), (unsigned)atoi(argv[2]),
                             (unsigned)atoi(argv[3]), 0, CopyFromParent, InputOutput, CopyFromParent, CWBackPixel,
                             &attributes);
    XSizeHints hints = {0};
    hints.flags = USPosition | USSize;
    hints.x = atoi(argv[0]);
    hints.y = atoi(argv[1]);
    XSetWMNormalHints(d, w, &hints);
    XStoreName(d, w, "cover");
    XSelectInput(d, w, StructureNotifyMask);
    XMapWindow(d, w);
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == MapNotify) break;
    }
    printf("ready 0x%lx\n", w);
    fflush(stdout);
    char buffer[64];
    while (read(0, buffer, sizeof buffer) > 0) {
    }
    XCloseDisplay(d);
    return 0;
}

static long elapsed_ms(const struct timespec* since) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - since->tv_sec) * 1000 + (now.tv_nsec - since->tv_nsec) / 1000000;
}

static void hide(Display* d, Window target, int minimize) {
    if (minimize) {
        XIconifyWindow(d, target, DefaultScreen(d));
    } else {
        /* Withdrawn, as a client withdraws its own window: unmapped, and the
         * window manager told with a synthetic UnmapNotify on the root. */
        XUnmapWindow(d, target);
        XEvent e = {0};
        e.xunmap.type = UnmapNotify;
        e.xunmap.event = DefaultRootWindow(d);
        e.xunmap.window = target;
        XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    }
    XFlush(d);
}

static int hide_and_grab(int argc, char** argv) {
    if (argc < 3) return 2;
    Display* d = open_display();
    Window target = (Window)strtoul(argv[0], NULL, 0);
    Window root = DefaultRootWindow(d);
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    /* A client set on the keyboard: when the lock's grab comes back before
     * its own, it hides the window again and tries anew. */
    int status = GrabFrozen;
    while (status != GrabSuccess && elapsed_ms(&start) < 2000) {
        hide(d, target, strcmp(argv[1], "minimize") == 0);
        struct timespec hidden;
        clock_gettime(CLOCK_MONOTONIC, &hidden);
        while (elapsed_ms(&hidden) < 200) {
            status = XGrabKeyboard(d, root, False, GrabModeAsync, GrabModeAsync, CurrentTime);
            if (status == GrabSuccess) break;
            usleep(1000);
        }
    }
    if (status != GrabSuccess) {
        printf("refused\n");
        return 1;
    }
    printf("held after %ld\n", elapsed_ms(&start));
    fflush(stdout);
    struct timespec held;
    clock_gettime(CLOCK_MONOTONIC, &held);
    const long hold = atol(argv[2]);
    XSelectInput(d, root, KeyPressMask | KeyReleaseMask);
    while (elapsed_ms(&held) < hold) {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == KeyPress || e.type == KeyRelease)
                printf("key %u %s\n", e.xkey.keycode, e.type == KeyPress ? "down" : "up");
        }
        fflush(stdout);
        usleep(5000);
    }
    XUngrabKeyboard(d, CurrentTime);
    XSync(d, False);
    printf("released\n");
    fflush(stdout);
    XCloseDisplay(d);
    return 0;
}

static int grabs(void) {
    Display* d = open_display();
    Window root = DefaultRootWindow(d);
    int keyboard = XGrabKeyboard(d, root, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (keyboard == GrabSuccess) XUngrabKeyboard(d, CurrentTime);
    int pointer = XGrabPointer(d, root, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
    if (pointer == GrabSuccess) XUngrabPointer(d, CurrentTime);
    XSync(d, False);
    printf("keyboard %s pointer %s\n", keyboard == GrabSuccess ? "free" : "taken",
           pointer == GrabSuccess ? "free" : "taken");
    XCloseDisplay(d);
    return 0;
}

static int hold_grab(void) {
    Display* d = open_display();
    int status = XGrabKeyboard(d, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    XSync(d, False);
    printf("%s\n", status == GrabSuccess ? "held" : "refused");
    fflush(stdout);
    char buffer[64];
    while (read(0, buffer, sizeof buffer) > 0) {
    }
    XCloseDisplay(d);
    return 0;
}

static int caps(int argc, char** argv) {
    Display* d = open_display();
    if (argc > 0) {
        XkbLockModifiers(d, XkbUseCoreKbd, LockMask, strcmp(argv[0], "on") == 0 ? LockMask : 0);
        XSync(d, False);
    } else {
        XkbStateRec state;
        XkbGetState(d, XkbUseCoreKbd, &state);
        printf("%s\n", state.locked_mods & LockMask ? "on" : "off");
    }
    XCloseDisplay(d);
    return 0;
}

static int keyboard(void) {
    Display* d = open_display();
    XkbStateRec state;
    XkbGetState(d, XkbUseCoreKbd, &state);
    XkbDescPtr xkb = XkbGetMap(d, 0, XkbUseCoreKbd);
    XkbGetControls(d, XkbAllControlsMask, xkb);
    Window root, child;
    int x, y, wx, wy;
    unsigned mask = 0;
    XQueryPointer(d, DefaultRootWindow(d), &root, &child, &x, &y, &wx, &wy, &mask);
    printf("locked-mods %u latched-mods %u group %u latched-group %d controls 0x%x buttons 0x%x\n", state.locked_mods,
           state.latched_mods, state.locked_group, state.latched_group, xkb->ctrls->enabled_ctrls,
           mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask));
    XkbFreeKeyboard(xkb, 0, True);
    XCloseDisplay(d);
    return 0;
}

static int actions(void) {
    Display* d = open_display();
    XkbDescPtr xkb = XkbGetMap(d, XkbKeyTypesMask | XkbKeySymsMask | XkbKeyActionsMask, XkbUseCoreKbd);
    for (int key = xkb->min_key_code; key <= xkb->max_key_code; key++) {
        if (!XkbKeyHasActions(xkb, key)) continue;
        printf("%d", key);
        const unsigned char* bytes = (const unsigned char*)XkbKeyActionsPtr(xkb, key);
        for (int i = 0; i < XkbKeyNumActions(xkb, key); i++) {
            printf(" ");
            for (int b = 0; b < (int)sizeof(XkbAction); b++) printf("%02x", bytes[i * sizeof(XkbAction) + b]);
        }
        printf("\n");
    }
    XkbFreeKeyboard(xkb, 0, True);
    XCloseDisplay(d);
    return 0;
}

static int controls(int argc, char** argv) {
    if (argc < 2) return 2;
    Display* d = open_display();
    XkbChangeEnabledControls(d, XkbUseCoreKbd, (unsigned)strtoul(argv[0], NULL, 16),
                             (unsigned)strtoul(argv[1], NULL, 16));
    XSync(d, False);
    XCloseDisplay(d);
    return 0;
}

/* xorshift32: the same cloth for the same seed, on any machine. */
static unsigned cloth_state;
static unsigned cloth_next(unsigned below) {
    cloth_state ^= cloth_state << 13;
    cloth_state ^= cloth_state >> 17;
    cloth_state ^= cloth_state << 5;
    return cloth_state % below;
}

static void pause_ms(unsigned ms) { usleep(ms * 1000); }

static int cloth(int argc, char** argv) {
    if (argc < 2) return 2;
    Display* d = open_display();
    cloth_state = (unsigned)strtoul(argv[0], NULL, 0) | 1;
    const long chords = atol(argv[1]);
    int min_key = 8, max_key = 255;
    XDisplayKeycodes(d, &min_key, &max_key);
    const int width = DisplayWidth(d, DefaultScreen(d)), height = DisplayHeight(d, DefaultScreen(d));
    for (long n = 0; n < chords; n++) {
        const unsigned kind = cloth_next(20);
        if (kind < 16) {
            unsigned keys[4];
            const unsigned count = 1 + cloth_next(4);
            for (unsigned i = 0; i < count; i++) {
                keys[i] = (unsigned)min_key + cloth_next((unsigned)(max_key - min_key + 1));
                XTestFakeKeyEvent(d, keys[i], True, CurrentTime);
                XSync(d, False);
                pause_ms(cloth_next(6));
            }
            pause_ms(5 + cloth_next(40));
            /* Let go in any order. */
            for (unsigned left = count; left > 0; left--) {
                const unsigned i = cloth_next(left);
                XTestFakeKeyEvent(d, keys[i], False, CurrentTime);
                keys[i] = keys[left - 1];
                XSync(d, False);
            }
        } else if (kind < 18) {
            /* A short click of the left, middle or right button, or a scroll. */
            const unsigned button = kind == 16 ? 1 + cloth_next(3) : 4 + cloth_next(4);
            XTestFakeButtonEvent(d, button, True, CurrentTime);
            XSync(d, False);
            pause_ms(cloth_next(button <= 3 ? 80 : 5));
            XTestFakeButtonEvent(d, button, False, CurrentTime);
        } else {
            XTestFakeMotionEvent(d, DefaultScreen(d), (int)cloth_next((unsigned)width),
                                 (int)cloth_next((unsigned)height), CurrentTime);
        }
        XSync(d, False);
        pause_ms(1 + cloth_next(4));
    }
    printf("wiped\n");
    XCloseDisplay(d);
    return 0;
}

static int chord(int argc, char** argv) {
    Display* d = open_display();
    for (int i = 0; i < argc; i++) {
        XTestFakeKeyEvent(d, (unsigned)atoi(argv[i]), True, CurrentTime);
        XSync(d, False);
        pause_ms(20);
    }
    for (int i = argc - 1; i >= 0; i--) {
        XTestFakeKeyEvent(d, (unsigned)atoi(argv[i]), False, CurrentTime);
        XSync(d, False);
        pause_ms(20);
    }
    XCloseDisplay(d);
    return 0;
}

static int pointer(void) {
    Display* d = open_display();
    Window root, child;
    int x, y, wx, wy;
    unsigned mask;
    XQueryPointer(d, DefaultRootWindow(d), &root, &child, &x, &y, &wx, &wy, &mask);
    printf("%d %d\n", x, y);
    XCloseDisplay(d);
    return 0;
}

static int cursor(void) {
    Display* d = open_display();
    XFixesCursorImage* image = XFixesGetCursorImage(d);
    int visible = 0;
    for (int i = 0; image && i < image->width * image->height; i++)
        if (image->pixels[i] >> 24) visible = 1;
    printf("%s\n", visible ? "visible" : "blank");
    if (image) XFree(image);
    XCloseDisplay(d);
    return 0;
}

static int screensaver(void) {
    Display* d = open_display();
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    XScreenSaverQueryInfo(d, DefaultRootWindow(d), info);
    const char* state = info->state == ScreenSaverOn ? "on" : info->state == ScreenSaverOff ? "off" : "disabled";
    printf("%s\n", state);
    XFree(info);
    XCloseDisplay(d);
    return 0;
}

/* The system bus, with org.freedesktop.login1 owned on it as logind owns
 * it; NULL (and a message) when either cannot be had. */
static GDBusConnection* own_login1(void) {
    GError* error = NULL;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, NULL, &error);
    if (!bus) {
        fprintf(stderr, "no system bus: %s\n", error->message);
        return NULL;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.login1", 4 /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, NULL, &error);
    guint32 result = 0;
    if (reply) {
        g_variant_get(reply, "(u)", &result);
        g_variant_unref(reply);
    }
    if (result != 1 /* primary owner */) {
        fprintf(stderr, "cannot own org.freedesktop.login1\n");
        g_object_unref(bus);
        return NULL;
    }
    return bus;
}

static void prepare_for_sleep(GDBusConnection* bus, gboolean sleeping) {
    g_dbus_connection_emit_signal(bus, NULL, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                  "PrepareForSleep", g_variant_new("(b)", sleeping), NULL);
    g_dbus_connection_flush_sync(bus, NULL, NULL);
}

static int emit_sleep(const char* value) {
    GDBusConnection* bus = own_login1();
    if (!bus) return 2;
    prepare_for_sleep(bus, strcmp(value, "true") == 0);
    g_object_unref(bus);
    return 0;
}

static void print_line(const char* line, void* data) {
    (void)data;
    printf("%s\n", line);
    fflush(stdout);
}

/* A screen locker started for the sleep: it must get the input now. Its
 * connection to the display is made beforehand, so that it tries at the very
 * moment of the sleep. */
static void lock_screen(void* data) {
    Display* d = data;
    Window root = DefaultRootWindow(d);
    int keyboard = XGrabKeyboard(d, root, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    int pointer = XGrabPointer(d, root, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
    XSync(d, False);
    printf("locker: keyboard %s pointer %s\n", keyboard == GrabSuccess ? "held" : "refused",
           pointer == GrabSuccess ? "held" : "refused");
    fflush(stdout);
    /* The wake-up, which comes next. */
    XUngrabKeyboard(d, CurrentTime);
    XUngrabPointer(d, CurrentTime);
    XSync(d, False);
}

typedef struct {
    GDBusConnection* bus;
    LoginStandin* standin;
    GString* pending;
    Display* locker;
} Logind;

static gboolean logind_input(gint fd, GIOCondition condition, gpointer data) {
    (void)condition;
    Logind* l = data;
    char buffer[256];
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) exit(0);
    g_string_append_len(l->pending, buffer, got);
    char* end;
    while ((end = strchr(l->pending->str, '\n'))) {
        *end = 0;
        if (strcmp(l->pending->str, "suspend") == 0) {
            login_standin_suspend(l->standin, lock_screen, l->locker);
        } else {
            prepare_for_sleep(l->bus, strcmp(l->pending->str, "true") == 0);
            print_line("sent", NULL);
        }
        g_string_erase(l->pending, 0, end - l->pending->str + 1);
    }
    return G_SOURCE_CONTINUE;
}

static int logind(void) {
    Logind l = {own_login1(), NULL, g_string_new(NULL), open_display()};
    if (!l.bus) return 2;
    /* logind's own default for InhibitDelayMaxSec. */
    l.standin = login_standin_new(l.bus, 5000, print_line, NULL);
    print_line("ready", NULL);
    g_unix_fd_add(0, G_IO_IN | G_IO_HUP, logind_input, &l);
    g_main_loop_run(g_main_loop_new(NULL, FALSE));
    return 0;
}

static guint32 next_cookie = 41;

static void screensaver_call(GDBusConnection* bus, const gchar* sender, const gchar* path, const gchar* interface,
                             const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                             gpointer data) {
    (void)bus, (void)sender, (void)path, (void)interface, (void)data;
    if (strcmp(method, "Inhibit") == 0) {
        guint32 cookie = ++next_cookie;
        printf("inhibit %u\n", cookie);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", cookie));
    } else {
        guint32 cookie = 0;
        g_variant_get(parameters, "(u)", &cookie);
        printf("uninhibit %u\n", cookie);
        g_dbus_method_invocation_return_value(invocation, NULL);
    }
    fflush(stdout);
}

static void screensaver_owned(GDBusConnection* bus, const gchar* name, gpointer data) {
    (void)bus, (void)name, (void)data;
    printf("ready\n");
    fflush(stdout);
}

static int inhibitor(void) {
    static const char xml[] =
        "<node><interface name='org.freedesktop.ScreenSaver'>"
        "<method name='Inhibit'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='u' direction='out'/></method>"
        "<method name='UnInhibit'><arg type='u' direction='in'/></method>"
        "</interface></node>";
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, NULL);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, NULL);
    if (!bus) return 2;
    static const GDBusInterfaceVTable vtable = {screensaver_call, NULL, NULL, {0}};
    g_dbus_connection_register_object(bus, "/org/freedesktop/ScreenSaver", node->interfaces[0], &vtable, NULL, NULL,
                                      NULL);
    g_bus_own_name_on_connection(bus, "org.freedesktop.ScreenSaver", G_BUS_NAME_OWNER_FLAGS_NONE, screensaver_owned,
                                 NULL, NULL, NULL);
    g_main_loop_run(g_main_loop_new(NULL, FALSE));
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const char* command = argv[1];
    if (strcmp(command, "record") == 0) return record(argc - 2, argv + 2);
    if (strcmp(command, "grabs") == 0) return grabs();
    if (strcmp(command, "hold-grab") == 0) return hold_grab();
    if (strcmp(command, "cover") == 0) return cover(argc - 2, argv + 2);
    if (strcmp(command, "hide-and-grab") == 0) return hide_and_grab(argc - 2, argv + 2);
    if (strcmp(command, "caps") == 0) return caps(argc - 2, argv + 2);
    if (strcmp(command, "keyboard") == 0) return keyboard();
    if (strcmp(command, "actions") == 0) return actions();
    if (strcmp(command, "controls") == 0) return controls(argc - 2, argv + 2);
    if (strcmp(command, "chord") == 0) return chord(argc - 2, argv + 2);
    if (strcmp(command, "cloth") == 0) return cloth(argc - 2, argv + 2);
    if (strcmp(command, "pointer") == 0) return pointer();
    if (strcmp(command, "cursor") == 0) return cursor();
    if (strcmp(command, "screensaver") == 0) return screensaver();
    if (strcmp(command, "sleep") == 0 && argc > 2) return emit_sleep(argv[2]);
    if (strcmp(command, "inhibitor") == 0) return inhibitor();
    if (strcmp(command, "logind") == 0) return logind();
    fprintf(stderr, "unknown command %s\n", command);
    return 2;
}
