/*
 * Serves a small logind Manager object on a D-Bus connection and reports its events as text lines
 * through a callback. Inhibit hands out the write end of a pipe and keeps the read end in a list,
 * watched by the main loop; a hang-up on it removes the entry. A suspend announces the sleep, then
 * ends at once, when the last delay inhibitor closes, or when the timer fires, and all three ways
 * go through fall_asleep. The callbacks share one LoginStandin without a lock, so they must run on
 * one thread.
 */
#define _GNU_SOURCE  /* pipe2 */
#include "tests/support/login_standin.h"

#include <gio/gunixfdlist.h>
#include <glib-unix.h>

#include <fcntl.h>
#include <stdarg.h>
#include <string.h>
#include <unistd.h>

typedef struct {
    LoginStandin* standin;
    char* what;
    char* who;
    char* mode;
    int fd; /* the end logind keeps */
    /* Id of the watch on fd, or 0 once that watch has fired, which tells inhibitor_free to leave
       it alone. */
    guint source;
} Inhibitor;

struct LoginStandin {
    GDBusConnection* bus;
    guint object;
    guint limit_ms;
    LoginStandinSays says;
    void* data;
    gboolean refuse;
    GPtrArray* inhibitors; /* of Inhibitor, open ones */
    /* The sleep under way, if any. */
    gboolean sleeping;
    guint limit_source;
    void (*asleep)(void*);
    void* asleep_data;
};

static void say(LoginStandin* s, const char* format, ...) G_GNUC_PRINTF(2, 3);
static void say(LoginStandin* s, const char* format, ...) {
    va_list args;
    va_start(args, format);
    char* line = g_strdup_vprintf(format, args);
    va_end(args);
    s->says(line, s->data);
    g_free(line);
}

/* `what` is a list separated by colons. */
static gboolean delays_sleep(const Inhibitor* i) {
    if (strcmp(i->mode, "delay") != 0) return FALSE;
    char** whats = g_strsplit(i->what, ":", -1);
    /* Whole entries are compared: "idle:sleep" counts, "sleepy" does not. */
    gboolean sleep = g_strv_contains((const char* const*)whats, "sleep");
    g_strfreev(whats);
    return sleep;
}

static guint open_delays(const LoginStandin* s) {
    guint n = 0;
    for (guint k = 0; k < s->inhibitors->len; k++) n += delays_sleep(g_ptr_array_index(s->inhibitors, k));
    return n;
}

static void announce(LoginStandin* s, gboolean sleeping) {
    say(s, "prepare-for-sleep %s", sleeping ? "true" : "false");
    g_dbus_connection_emit_signal(s->bus, NULL, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                  "PrepareForSleep", g_variant_new("(b)", sleeping), NULL);
    /* Emitting only queues the signal. The flush blocks until it is written out, so listeners are
       sent it before the next step of the sleep. */
    g_dbus_connection_flush_sync(s->bus, NULL, NULL);
}

static void fall_asleep(LoginStandin* s, const char* after) {
    /* Cleared before the callbacks run, so an inhibitor that closes from here on cannot end the
       same sleep twice. */
    s->sleeping = FALSE;
    /* After a close the timer is still pending and would report a second sleep if it stayed. After
       limit_passed the id is already 0. */
    if (s->limit_source) g_source_remove(s->limit_source);
    s->limit_source = 0;
    say(s, "asleep after %s", after);
    if (s->asleep) s->asleep(s->asleep_data);
    announce(s, FALSE);
}

static gboolean limit_passed(gpointer data) {
    LoginStandin* s = data;
    /* G_SOURCE_REMOVE ends this source on return, so its id is forgotten before fall_asleep can
       remove it as well. */
    s->limit_source = 0;
    fall_asleep(s, "limit");
    return G_SOURCE_REMOVE;
}

static void inhibitor_free(gpointer data) {
    Inhibitor* i = data;
    if (i->source) g_source_remove(i->source);
    close(i->fd);
    g_free(i->what);
    g_free(i->who);
    g_free(i->mode);
    g_free(i);
}

/* Every copy of the caller's end is closed. */
static gboolean inhibitor_closed(gint fd, GIOCondition condition, gpointer data) {
    (void)fd, (void)condition;
    Inhibitor* i = data;
    LoginStandin* s = i->standin;
    /* The removal below runs inhibitor_free, which must not remove the watch that is being
       dispatched. */
    i->source = 0;
    /* Told before the removal, which frees these strings. */
    say(s, "closed %s %s %s", i->what, i->who, i->mode);
    g_ptr_array_remove(s->inhibitors, i);
    /* The closed entry is already out of the list. With two delay inhibitors the first close
       leaves 1 and the wait goes on; the second leaves 0 and the sleep comes. */
    if (s->sleeping && open_delays(s) == 0) fall_asleep(s, "closed");
    return G_SOURCE_REMOVE;
}

static void inhibit(LoginStandin* s, GVariant* parameters, GDBusMethodInvocation* invocation) {
    const char *what, *who, *why, *mode;
    /* "&s" borrows the strings from `parameters`, hence the copies made for the Inhibitor below. */
    g_variant_get(parameters, "(&s&s&s&s)", &what, &who, &why, &mode);
    say(s, "inhibit %s %s %s", what, who, mode);
    if (s->refuse) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                   "Permission denied");
        return;
    }
    int ends[2];
    /* Without O_CLOEXEC a program started by this process would inherit the write end and hold
       back the hang-up. */
    if (pipe2(ends, O_CLOEXEC) != 0) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "pipe");
        return;
    }
    Inhibitor* i = g_new0(Inhibitor, 1);
    i->standin = s;
    i->what = g_strdup(what);
    i->who = g_strdup(who);
    i->mode = g_strdup(mode);
    i->fd = ends[0];
    i->source = g_unix_fd_add(ends[0], G_IO_HUP | G_IO_ERR, inhibitor_closed, i);
    g_ptr_array_add(s->inhibitors, i);
    GUnixFDList* fds = g_unix_fd_list_new_from_array(&ends[1], 1); /* takes the caller's end */
    /* The 0 is an index into `fds`, not a descriptor. */
    g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", 0), fds);
    /* The list owns the write end. If it were kept, this process would hold a copy open and the
       hang-up would never come. */
    g_object_unref(fds);
}

static void on_call(GDBusConnection* bus, const gchar* sender, const gchar* path, const gchar* interface,
                    const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    (void)bus, (void)sender, (void)path, (void)interface;
    LoginStandin* s = data;
    if (strcmp(method, "Inhibit") == 0) {
        inhibit(s, parameters, invocation);
    } else {
        /* Suspend: logind answers once the sleep is under way. */
        g_dbus_method_invocation_return_value(invocation, NULL);
        /* A call during a sleep is answered too, but starts nothing. */
        login_standin_suspend(s, NULL, NULL);
    }
}

LoginStandin* login_standin_new(GDBusConnection* bus, guint limit_ms, LoginStandinSays says, void* data) {
    static const char xml[] =
        "<node><interface name='org.freedesktop.login1.Manager'>"
        "<method name='Inhibit'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='h' direction='out'/></method>"
        "<method name='Suspend'><arg type='b' direction='in'/></method>"
        "<signal name='PrepareForSleep'><arg type='b'/></signal>"
        "</interface></node>";
    LoginStandin* s = g_new0(LoginStandin, 1);
    s->bus = g_object_ref(bus);
    s->limit_ms = limit_ms;
    s->says = says;
    s->data = data;
    s->inhibitors = g_ptr_array_new_with_free_func(inhibitor_free);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, NULL);
    static const GDBusInterfaceVTable vtable = {on_call, NULL, NULL, {0}};
    s->object = g_dbus_connection_register_object(bus, "/org/freedesktop/login1", node->interfaces[0], &vtable, s,
                                                  NULL, NULL);
    g_dbus_node_info_unref(node);
    return s;
}

void login_standin_free(LoginStandin* s) {
    if (!s) return;
    if (s->limit_source) g_source_remove(s->limit_source);
    g_dbus_connection_unregister_object(s->bus, s->object);
    g_ptr_array_free(s->inhibitors, TRUE);
    g_object_unref(s->bus);
    g_free(s);
}

void login_standin_refuse(LoginStandin* s, gboolean refuse) { s->refuse = refuse; }

void login_standin_suspend(LoginStandin* s, void (*asleep)(void*), void* data) {
    /* The second request is dropped with its callback, so the first caller's `asleep` stays in
       place. */
    if (s->sleeping) return;
    s->sleeping = TRUE;
    s->asleep = asleep;
    s->asleep_data = data;
    announce(s, TRUE);
    /* With nothing to wait for, `asleep` runs inside this call and no timer is set. */
    if (open_delays(s) == 0) {
        fall_asleep(s, "nothing");
        return;
    }
    s->limit_source = g_timeout_add(s->limit_ms, limit_passed, s);
}

guint login_standin_open(const LoginStandin* s) { return s->inhibitors->len; }
