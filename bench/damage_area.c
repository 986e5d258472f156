/* How much of a window is drawn again: the X server's DAMAGE extension
 * reports each rectangle drawn into the window, and this adds them up over
 * the given seconds. Prints "<rectangles> <pixels> <window pixels>".
 *   damage_area WINDOW-ID SECONDS */
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static long long now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    Display* display = XOpenDisplay(NULL);
    int event_base = 0, error_base = 0;
    if (!display || !XDamageQueryExtension(display, &event_base, &error_base)) {
        fprintf(stderr, "no display with DAMAGE\n");
        return 1;
    }
    const Window window = (Window)strtoul(argv[1], NULL, 0);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return 1;
    XDamageCreate(display, window, XDamageReportRawRectangles);
    XSync(display, False);
    const long long until = now_ms() + (long long)(atof(argv[2]) * 1000);
    long long rectangles = 0, pixels = 0;
    struct pollfd wait = {ConnectionNumber(display), POLLIN, 0};
    for (long long left; (left = until - now_ms()) > 0;) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == event_base + XDamageNotify) {
                const XDamageNotifyEvent* damage = (const XDamageNotifyEvent*)&event;
                rectangles++;
                pixels += (long long)damage->area.width * damage->area.height;
            }
        }
        poll(&wait, 1, (int)left);
    }
    printf("%lld %lld %lld\n", rectangles, pixels, (long long)attributes.width * attributes.height);
    return 0;
}
