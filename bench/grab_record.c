/* A passive observer of when the keyboard is taken: the X server's RECORD
 * extension reports every button press and release the server gets from a
 * device (XTest's too) and every GrabKeyboard request any client sends, each
 * as it is dispatched. Prints "ready", then one line per datum with the time
 * it arrived here (CLOCK_MONOTONIC, µs) and the server's time (ms):
 *   press|release <µs> <server ms>
 *   grab <µs> <server ms>
 * until its input closes. */
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>
#include <poll.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

static long long now_us(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

static void on_datum(XPointer unused, XRecordInterceptData* data) {
    (void)unused;
    const long long at = now_us();
    if (data->category == XRecordFromServer && data->data_len > 0 && data->data[0] == ButtonPress)
        printf("press %lld %lu\n", at, data->server_time);
    else if (data->category == XRecordFromServer && data->data_len > 0 && data->data[0] == ButtonRelease)
        printf("release %lld %lu\n", at, data->server_time);
    else if (data->category == XRecordFromClient && data->data_len > 0 && data->data[0] == X_GrabKeyboard)
        printf("grab %lld %lu\n", at, data->server_time);
    fflush(stdout);
    XRecordFreeData(data);
}

int main(void) {
    Display* control = XOpenDisplay(NULL);
    Display* recorded = XOpenDisplay(NULL);
    int major = 0, minor = 0;
    if (!control || !recorded || !XRecordQueryVersion(control, &major, &minor)) {
        fprintf(stderr, "no display with RECORD\n");
        return 1;
    }
    XRecordRange* range = XRecordAllocRange();
    range->device_events.first = ButtonPress;
    range->device_events.last = ButtonRelease;
    range->core_requests.first = X_GrabKeyboard;
    range->core_requests.last = X_GrabKeyboard;
    XRecordClientSpec clients = XRecordAllClients;
    XRecordContext context =
        XRecordCreateContext(control, XRecordFromServerTime | XRecordFromClientTime, &clients, 1, &range, 1);
    XFree(range);
    XSync(control, False);  /* the context exists before the other connection uses it */
    if (!context || !XRecordEnableContextAsync(recorded, context, on_datum, NULL)) {
        fprintf(stderr, "RECORD refused the context\n");
        return 1;
    }
    XSync(control, False);
    printf("ready\n");
    fflush(stdout);
    struct pollfd watch[2] = {{ConnectionNumber(recorded), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    for (;;) {
        XRecordProcessReplies(recorded);
        if (poll(watch, 2, -1) < 0) break;
        if (watch[1].revents) {
            char buffer[64];
            if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0) break;
        }
    }
    XRecordDisableContext(control, context);
    XRecordFreeContext(control, context);
    XCloseDisplay(control);
    return 0;
}
