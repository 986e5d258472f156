/* Input and pictures of a headless KWin for the lock's end-to-end tests:
 * input through KWin's fake-input protocol (org_kde_kwin_fake_input, from
 * plasma-wayland-protocols), pictures through its ScreenShot2 service on
 * the session bus (DBUS_SESSION_BUS_ADDRESS). KWin lets only the clients it
 * trusts have either; the tests' KWin is told to trust this one.
 *
 *   kwin_remote
 *   kwin_remote frame PATH [OUTPUT]
 *   kwin_remote outputs
 *   kwin_remote output NAME disable | output NAME scale S
 *
 * The second writes one picture (as the frame command below) and ends; the
 * third prints a line "NAME X Y WIDTH HEIGHT SCALE" for each output that is
 * on (where it is on the desktop, its size in the desktop's units, and how
 * many of its pixels make one); the fourth changes one of KWin's outputs
 * through its output management (kde_output_management_v2, which any client
 * may use) and ends once KWin has applied the change, or fails if KWin
 * refused it. The first prints
 * "ready" once KWin offers fake input, then reads commands from standard
 * input and prints "done" once KWin has taken each:
 *   move X Y        the pointer to X,Y of the whole desktop
 *   rmove DX DY     the pointer by DX,DY, as a mouse moves it
 *   down N | up N   button N (1 left, 2 middle, 3 right) down or up
 *   scroll          one step of the wheel, down
 *   key CODE down|up
 *                   the key of evdev code CODE
 *   touch down ID X Y | touch move ID X Y | touch up ID
 *                   finger ID on the desktop at X,Y, moved to X,Y, or
 *                   lifted; each its own touch frame
 *   frame PATH [OUTPUT]
 *                   the whole desktop (or the output named OUTPUT) without
 *                   the pointer, written to PATH as rows of RGB bytes;
 *                   prints "size W H" before "done"
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <linux/input-event-codes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <wayland-client.h>

#include "fake-input-client-protocol.h"
#include "kde-output-device-v2-client-protocol.h"
#include "kde-output-management-v2-client-protocol.h"

static struct wl_display* display;
static struct org_kde_kwin_fake_input* fake_input;
static GDBusConnection* bus;
static struct kde_output_management_v2* output_management;

/* The outputs KWin describes, by their names. */
enum { MAX_OUTPUTS = 8 };
static struct output {
    struct kde_output_device_v2* device;
    char name[64];
    int x, y, enabled;
    double scale;
    struct kde_output_device_mode_v2* mode;
} outputs[MAX_OUTPUTS];
enum { MAX_MODES = 32 };
static struct {
    struct kde_output_device_mode_v2* mode;
    int width, height;
} modes[MAX_MODES];
static int mode_count;
static int output_count;

static void on_global(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                      uint32_t version) {
    (void)data;
    // Version 4 has the keyboard's keys.
    if (!strcmp(interface, org_kde_kwin_fake_input_interface.name) && version >= 4)
        fake_input = wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4);
    // Version 2 tells each output's name.
    else if (!strcmp(interface, kde_output_device_v2_interface.name) && version >= 2 && output_count < MAX_OUTPUTS)
        outputs[output_count++].device = wl_registry_bind(registry, name, &kde_output_device_v2_interface, 2);
    else if (!strcmp(interface, kde_output_management_v2_interface.name))
        output_management = wl_registry_bind(registry, name, &kde_output_management_v2_interface, 1);
}

static void on_global_remove(void* data, struct wl_registry* registry, uint32_t name) {
    (void)data, (void)registry, (void)name;
}

static const struct wl_registry_listener registry_listener = {on_global, on_global_remove};

static void fail(const char* what, const char* why) {
    fprintf(stderr, "%s: %s\n", what, why);
    exit(2);
}

static int button_code(int n) { return (int[]){BTN_LEFT, BTN_MIDDLE, BTN_RIGHT}[n - 1]; }

/* QImage's formats that KWin hands out: 32 bits a pixel, in the byte order
 * of a little-endian machine. */
enum { QIMAGE_RGB32 = 4, QIMAGE_ARGB32 = 5, QIMAGE_ARGB32_PREMULTIPLIED = 6, QIMAGE_RGBX8888 = 16,
       QIMAGE_RGBA8888 = 17, QIMAGE_RGBA8888_PREMULTIPLIED = 18 };

static guint32 result_uint(GVariant* results, const char* key) {
    guint32 value = 0;
    if (!g_variant_lookup(results, key, "u", &value)) fail("ScreenShot2", key);
    return value;
}

static void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = NULL;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(source), NULL, result, &error);
    if (!reply) fail("ScreenShot2", error->message);
    *(GVariant**)data = reply;
}

static void frame(const char* path, const char* output) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) fail("pipe", strerror(errno));
    GUnixFDList* fds = g_unix_fd_list_new();
    const int handle = g_unix_fd_list_append(fds, pipe_fds[1], NULL);
    close(pipe_fds[1]);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "include-cursor", g_variant_new_boolean(FALSE));
    g_variant_builder_add(&options, "{sv}", "native-resolution", g_variant_new_boolean(TRUE));
    GVariant* reply = NULL;
    GVariant* arguments = output ? g_variant_new("(sa{sv}h)", output, &options, handle)
                                 : g_variant_new("(a{sv}h)", &options, handle);
    g_dbus_connection_call_with_unix_fd_list(bus, "org.kde.KWin", "/org/kde/KWin/ScreenShot2",
                                             "org.kde.KWin.ScreenShot2", output ? "CaptureScreen" : "CaptureWorkspace",
                                             arguments, G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, 10000, fds,
                                             NULL, on_reply, &reply);
    g_object_unref(fds);
    g_dbus_connection_flush_sync(bus, NULL, NULL);

    // KWin writes the picture from a thread of its own: read as it comes,
    // while the answer waits.
    GByteArray* data = g_byte_array_new();
    guint8 chunk[65536];
    for (;;) {
        const ssize_t n = read(pipe_fds[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("reading the picture", strerror(errno));
        if (n == 0) break;
        g_byte_array_append(data, chunk, (guint)n);
    }
    close(pipe_fds[0]);
    while (!reply) g_main_context_iteration(NULL, TRUE);

    GVariant* results = g_variant_get_child_value(reply, 0);
    const guint32 width = result_uint(results, "width"), height = result_uint(results, "height");
    const guint32 stride = result_uint(results, "stride"), format = result_uint(results, "format");
    g_variant_unref(results);
    g_variant_unref(reply);
    if ((guint64)stride * height > data->len) fail("ScreenShot2", "a picture shorter than its size");
    int r, g, b;  // the bytes' places in a pixel
    if (format == QIMAGE_RGB32 || format == QIMAGE_ARGB32 || format == QIMAGE_ARGB32_PREMULTIPLIED)
        r = 2, g = 1, b = 0;
    else if (format == QIMAGE_RGBX8888 || format == QIMAGE_RGBA8888 || format == QIMAGE_RGBA8888_PREMULTIPLIED)
        r = 0, g = 1, b = 2;
    else
        fail("ScreenShot2", "a picture in a format this does not read");

    FILE* out = fopen(path, "wb");
    if (!out) fail(path, strerror(errno));
    guint8* row = g_malloc((gsize)width * 3);
    for (guint32 y = 0; y < height; y++) {
        const guint8* in = data->data + (gsize)y * stride;
        for (guint32 x = 0; x < width; x++) {
            row[x * 3] = in[x * 4 + r];
            row[x * 3 + 1] = in[x * 4 + g];
            row[x * 3 + 2] = in[x * 4 + b];
        }
        if (fwrite(row, 3, width, out) != width) fail(path, strerror(errno));
    }
    g_free(row);
    if (fclose(out) != 0) fail(path, strerror(errno));
    g_byte_array_unref(data);
    printf("size %u %u\n", width, height);
}

/* A touch request, then the frame that makes KWin act on it. */
#define IN_FRAME(request) ((request), org_kde_kwin_fake_input_touch_frame(fake_input))

static gboolean command(const char* line) {
    double x, y;
    int n;
    unsigned code;
    char state[8], path[200], output[64];
    if (sscanf(line, "move %lf %lf", &x, &y) == 2)
        org_kde_kwin_fake_input_pointer_motion_absolute(fake_input, wl_fixed_from_double(x), wl_fixed_from_double(y));
    else if (sscanf(line, "rmove %lf %lf", &x, &y) == 2)
        org_kde_kwin_fake_input_pointer_motion(fake_input, wl_fixed_from_double(x), wl_fixed_from_double(y));
    else if (sscanf(line, "down %d", &n) == 1 && n >= 1 && n <= 3)
        org_kde_kwin_fake_input_button(fake_input, button_code(n), WL_POINTER_BUTTON_STATE_PRESSED);
    else if (sscanf(line, "up %d", &n) == 1 && n >= 1 && n <= 3)
        org_kde_kwin_fake_input_button(fake_input, button_code(n), WL_POINTER_BUTTON_STATE_RELEASED);
    else if (!strcmp(line, "scroll"))
        org_kde_kwin_fake_input_axis(fake_input, WL_POINTER_AXIS_VERTICAL_SCROLL, wl_fixed_from_int(15));
    else if (sscanf(line, "touch down %u %lf %lf", &code, &x, &y) == 3)
        IN_FRAME(org_kde_kwin_fake_input_touch_down(fake_input, code, wl_fixed_from_double(x), wl_fixed_from_double(y)));
    else if (sscanf(line, "touch move %u %lf %lf", &code, &x, &y) == 3)
        IN_FRAME(org_kde_kwin_fake_input_touch_motion(fake_input, code, wl_fixed_from_double(x), wl_fixed_from_double(y)));
    else if (sscanf(line, "touch up %u", &code) == 1)
        IN_FRAME(org_kde_kwin_fake_input_touch_up(fake_input, code));
    else if (sscanf(line, "key %u %7s", &code, state) == 2 && (!strcmp(state, "down") || !strcmp(state, "up")))
        org_kde_kwin_fake_input_keyboard_key(fake_input, code,
                                             !strcmp(state, "down") ? WL_KEYBOARD_KEY_STATE_PRESSED
                                                                    : WL_KEYBOARD_KEY_STATE_RELEASED);
    else if (sscanf(line, "frame %199s %63s", path, output) == 2)
        frame(path, output);
    else if (sscanf(line, "frame %199s", path) == 1)
        frame(path, NULL);
    else
        return FALSE;
    // Taken by KWin once it has answered what came after.
    if (wl_display_roundtrip(display) < 0) fail("wayland", "the connection to KWin was lost");
    return TRUE;
}

static void connect_bus(void) {
    GError* error = NULL;
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &error);
    if (!bus) fail("session bus", error->message);
}

static void connect_display(void) {
    display = wl_display_connect(NULL);
    if (!display) fail("wayland", "cannot connect to the compositor");
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, NULL);
    wl_display_roundtrip(display);
}

/* ---- the outputs ---- */

static void on_mode_size(void* data, struct kde_output_device_mode_v2* mode, int32_t width, int32_t height) {
    (void)data;
    for (int i = 0; i < mode_count; i++)
        if (modes[i].mode == mode) modes[i].width = width, modes[i].height = height;
}
static void ignore_refresh(void* data, struct kde_output_device_mode_v2* mode, int32_t refresh) {
    (void)data, (void)mode, (void)refresh;
}
static void ignore_mode_event(void* data, struct kde_output_device_mode_v2* mode) { (void)data, (void)mode; }
static const struct kde_output_device_mode_v2_listener mode_listener = {on_mode_size, ignore_refresh,
                                                                         ignore_mode_event, ignore_mode_event};

static void on_geometry(void* data, struct kde_output_device_v2* device, int32_t x, int32_t y, int32_t physical_width,
                        int32_t physical_height, int32_t subpixel, const char* make, const char* model,
                        int32_t transform) {
    (void)device, (void)physical_width, (void)physical_height, (void)subpixel, (void)make, (void)model,
        (void)transform;
    struct output* output = data;
    output->x = x, output->y = y;
}
static void on_current_mode(void* data, struct kde_output_device_v2* device, struct kde_output_device_mode_v2* mode) {
    (void)device;
    ((struct output*)data)->mode = mode;
}
static void on_mode(void* data, struct kde_output_device_v2* device, struct kde_output_device_mode_v2* mode) {
    (void)data, (void)device;
    if (mode_count == MAX_MODES) return;
    modes[mode_count++].mode = mode;
    kde_output_device_mode_v2_add_listener(mode, &mode_listener, NULL);
}
static void on_scale(void* data, struct kde_output_device_v2* device, wl_fixed_t scale) {
    (void)device;
    ((struct output*)data)->scale = wl_fixed_to_double(scale);
}
static void on_enabled(void* data, struct kde_output_device_v2* device, int32_t enabled) {
    (void)device;
    ((struct output*)data)->enabled = enabled;
}
static void on_output_name(void* data, struct kde_output_device_v2* device, const char* name) {
    (void)device;
    snprintf(((struct output*)data)->name, sizeof outputs[0].name, "%s", name);
}

/* The device's other events, not needed here. */
static void ignore_none(void* d, struct kde_output_device_v2* o) { (void)d, (void)o; }
static void ignore_string(void* d, struct kde_output_device_v2* o, const char* s) { (void)d, (void)o, (void)s; }
static void ignore_uint(void* d, struct kde_output_device_v2* o, uint32_t v) { (void)d, (void)o, (void)v; }

static const struct kde_output_device_v2_listener device_listener = {
    .geometry = on_geometry, .current_mode = on_current_mode, .mode = on_mode, .done = ignore_none,
    .scale = on_scale, .edid = ignore_string, .enabled = on_enabled, .uuid = ignore_string,
    .serial_number = ignore_string, .eisa_id = ignore_string, .capabilities = ignore_uint, .overscan = ignore_uint,
    .vrr_policy = ignore_uint, .rgb_range = ignore_uint, .name = on_output_name,
};

/* Every output's description, read to its end. */
static void read_outputs(void) {
    connect_display();
    for (int i = 0; i < output_count; i++)
        kde_output_device_v2_add_listener(outputs[i].device, &device_listener, &outputs[i]);
    wl_display_roundtrip(display);
    wl_display_roundtrip(display);  // the modes' sizes, sent once their objects exist
}

static int list_outputs(void) {
    read_outputs();
    for (int i = 0; i < output_count; i++) {
        const struct output* o = &outputs[i];
        if (!o->enabled) continue;
        int width = 0, height = 0;
        for (int m = 0; m < mode_count; m++)
            if (modes[m].mode == o->mode) width = modes[m].width, height = modes[m].height;
        const double scale = o->scale > 0 ? o->scale : 1;
        printf("%s %d %d %.0f %.0f %g\n", o->name, o->x, o->y, width / scale, height / scale, scale);
    }
    return 0;
}

static void on_applied(void* data, struct kde_output_configuration_v2* configuration) {
    (void)configuration;
    *(int*)data = 1;
}

static void on_failed(void* data, struct kde_output_configuration_v2* configuration) {
    (void)configuration;
    *(int*)data = -1;
}

static const struct kde_output_configuration_v2_listener configuration_listener = {on_applied, on_failed};

static int change_output(const char* name, const char* what, const char* value) {
    read_outputs();
    if (!output_management) fail("wayland", "KWin offers no output management");
    struct kde_output_device_v2* device = NULL;
    for (int i = 0; i < output_count; i++)
        if (!strcmp(outputs[i].name, name)) device = outputs[i].device;
    if (!device) fail("no such output", name);
    struct kde_output_configuration_v2* configuration = kde_output_management_v2_create_configuration(output_management);
    if (!strcmp(what, "disable") && !value)
        kde_output_configuration_v2_enable(configuration, device, 0);
    else if (!strcmp(what, "scale") && value)
        kde_output_configuration_v2_scale(configuration, device, wl_fixed_from_double(atof(value)));
    else
        fail("usage", "kwin_remote output NAME disable | output NAME scale S");
    int outcome = 0;
    kde_output_configuration_v2_add_listener(configuration, &configuration_listener, &outcome);
    kde_output_configuration_v2_apply(configuration);
    while (!outcome)
        if (wl_display_dispatch(display) < 0) fail("wayland", "the connection to KWin was lost");
    if (outcome < 0) fail("KWin refused the output's change", name);
    return 0;
}

int main(int argc, char** argv) {
    if ((argc == 3 || argc == 4) && !strcmp(argv[1], "frame")) {
        connect_bus();
        frame(argv[2], argc == 4 ? argv[3] : NULL);
        return 0;
    }
    if (argc == 2 && !strcmp(argv[1], "outputs")) return list_outputs();
    if ((argc == 4 || argc == 5) && !strcmp(argv[1], "output")) return change_output(argv[2], argv[3], argv[4]);
    if (argc != 1) fail("usage", "kwin_remote [frame PATH [OUTPUT] | outputs | output NAME disable | output NAME scale S]");
    connect_display();
    if (!fake_input) fail("wayland", "KWin offers this client no fake input (version 4)");
    org_kde_kwin_fake_input_authenticate(fake_input, "Quorvelin's tests", "input for the lock's end-to-end tests");
    wl_display_roundtrip(display);
    connect_bus();
    printf("ready\n");
    fflush(stdout);

    char line[256];
    while (fgets(line, sizeof line, stdin)) {
        line[strcspn(line, "\n")] = '\0';
        if (!command(line)) fail("unknown command", line);
        printf("done\n");
        fflush(stdout);
    }
    return 0;
}
