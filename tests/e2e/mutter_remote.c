/* Input and pictures of a headless mutter for the lock's end-to-end tests,
 * through mutter's own remote-desktop and screen-cast services on its
 * session bus (DBUS_SESSION_BUS_ADDRESS).
 *
 *   mutter_remote MONITOR
 *
 * Opens one remote-desktop session with a screen cast of MONITOR (a
 * connector name such as "Meta-0") linked to it, prints "node N" (the
 * PipeWire node of the cast's stream) and "ready", then reads commands from
 * standard input and prints "done" once mutter has taken each:
 *   move X Y        the pointer to X,Y of the monitor
 *   down N | up N   button N (1 left, 2 middle, 3 right) down or up
 *   scroll          one step of the wheel, down
 *   key CODE down|up
 *                   the key of evdev code CODE
 *   touch down SLOT X Y | touch move SLOT X Y | touch up SLOT
 *                   finger SLOT (from 0) on the screen at X,Y, moved to X,Y,
 *                   or lifted
 * Mutter ends both sessions when this process leaves the bus; when it ends
 * them itself, "closed" is printed and the process exits with status 1.
 */
#include <gio/gio.h>
#include <linux/input-event-codes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define REMOTE_DESKTOP "org.gnome.Mutter.RemoteDesktop"
#define SCREEN_CAST "org.gnome.Mutter.ScreenCast"

static GDBusConnection* bus;
static char* remote_session;  // object paths
static char* cast_session;
static char* stream;
static guint node;
static gboolean node_known;

static GVariant* call(const char* service, const char* object, const char* interface, const char* method,
                      GVariant* args, const GVariantType* reply) {
    GError* error = NULL;
    GVariant* result = g_dbus_connection_call_sync(bus, service, object, interface, method, args, reply,
                                                   G_DBUS_CALL_FLAGS_NONE, 10000, NULL, &error);
    if (!result) {
        fprintf(stderr, "%s.%s: %s\n", interface, method, error->message);
        exit(2);
    }
    return result;
}

static void session_call(const char* method, GVariant* args) {
    g_variant_unref(call(REMOTE_DESKTOP, remote_session, REMOTE_DESKTOP ".Session", method, args, NULL));
}

static void on_stream_added(GDBusConnection* c, const char* sender, const char* path, const char* interface,
                            const char* signal, GVariant* args, gpointer data) {
    (void)c, (void)sender, (void)path, (void)interface, (void)signal, (void)data;
    g_variant_get(args, "(u)", &node);
    node_known = TRUE;
}

static void on_closed(GDBusConnection* c, const char* sender, const char* path, const char* interface,
                      const char* signal, GVariant* args, gpointer data) {
    (void)c, (void)sender, (void)path, (void)interface, (void)signal, (void)args, (void)data;
    printf("closed\n");
    fflush(stdout);
    exit(1);
}

static void open_sessions(const char* monitor) {
    GVariant* reply = call(REMOTE_DESKTOP, "/org/gnome/Mutter/RemoteDesktop", REMOTE_DESKTOP, "CreateSession", NULL,
                           G_VARIANT_TYPE("(o)"));
    g_variant_get(reply, "(o)", &remote_session);
    g_variant_unref(reply);
    g_dbus_connection_signal_subscribe(bus, NULL, REMOTE_DESKTOP ".Session", "Closed", remote_session, NULL,
                                       G_DBUS_SIGNAL_FLAGS_NONE, on_closed, NULL, NULL);

    reply = call(REMOTE_DESKTOP, remote_session, "org.freedesktop.DBus.Properties", "Get",
                 g_variant_new("(ss)", REMOTE_DESKTOP ".Session", "SessionId"), G_VARIANT_TYPE("(v)"));
    GVariant* id;
    g_variant_get(reply, "(v)", &id);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "remote-desktop-session-id", id);
    g_variant_unref(reply);
    reply = call(SCREEN_CAST, "/org/gnome/Mutter/ScreenCast", SCREEN_CAST, "CreateSession",
                 g_variant_new("(a{sv})", &options), G_VARIANT_TYPE("(o)"));
    g_variant_get(reply, "(o)", &cast_session);
    g_variant_unref(reply);

    // The pointer is left out of the pictures: they show the windows only.
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "cursor-mode", g_variant_new_uint32(0));
    reply = call(SCREEN_CAST, cast_session, SCREEN_CAST ".Session", "RecordMonitor",
                 g_variant_new("(sa{sv})", monitor, &options), G_VARIANT_TYPE("(o)"));
    g_variant_get(reply, "(o)", &stream);
    g_variant_unref(reply);
    g_dbus_connection_signal_subscribe(bus, NULL, SCREEN_CAST ".Stream", "PipeWireStreamAdded", stream, NULL,
                                       G_DBUS_SIGNAL_FLAGS_NONE, on_stream_added, NULL, NULL);

    // Starts the cast as well.
    session_call("Start", NULL);
    while (!node_known) g_main_context_iteration(NULL, TRUE);
}

static gboolean command(const char* line) {
    double x, y;
    int n;
    unsigned code;
    char state[8];
    if (sscanf(line, "move %lf %lf", &x, &y) == 2)
        session_call("NotifyPointerMotionAbsolute", g_variant_new("(sdd)", stream, x, y));
    else if (sscanf(line, "down %d", &n) == 1 && n >= 1 && n <= 3)
        session_call("NotifyPointerButton", g_variant_new("(ib)", (int[]){BTN_LEFT, BTN_MIDDLE, BTN_RIGHT}[n - 1], TRUE));
    else if (sscanf(line, "up %d", &n) == 1 && n >= 1 && n <= 3)
        session_call("NotifyPointerButton", g_variant_new("(ib)", (int[]){BTN_LEFT, BTN_MIDDLE, BTN_RIGHT}[n - 1], FALSE));
    else if (!strcmp(line, "scroll"))
        session_call("NotifyPointerAxisDiscrete", g_variant_new("(ui)", 0u, 1));
    else if (sscanf(line, "touch down %u %lf %lf", &code, &x, &y) == 3)
        session_call("NotifyTouchDown", g_variant_new("(sudd)", stream, code, x, y));
    else if (sscanf(line, "touch move %u %lf %lf", &code, &x, &y) == 3)
        session_call("NotifyTouchMotion", g_variant_new("(sudd)", stream, code, x, y));
    else if (sscanf(line, "touch up %u", &code) == 1)
        session_call("NotifyTouchUp", g_variant_new("(u)", code));
    else if (sscanf(line, "key %u %7s", &code, state) == 2 && (!strcmp(state, "down") || !strcmp(state, "up")))
        session_call("NotifyKeyboardKeycode", g_variant_new("(ub)", code, !strcmp(state, "down")));
    else
        return FALSE;
    return TRUE;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: mutter_remote MONITOR\n");
        return 2;
    }
    GError* error = NULL;
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &error);
    if (!bus) {
        fprintf(stderr, "session bus: %s\n", error->message);
        return 2;
    }
    open_sessions(argv[1]);
    printf("node %u\nready\n", node);
    fflush(stdout);

    char line[256];
    while (fgets(line, sizeof line, stdin)) {
        line[strcspn(line, "\n")] = '\0';
        if (!command(line)) {
            fprintf(stderr, "unknown command: %s\n", line);
            return 2;
        }
        // Signals of the sessions (their end) are seen between commands.
        while (g_main_context_iteration(NULL, FALSE)) {
        }
        printf("done\n");
        fflush(stdout);
    }
    return 0;
}
