/* Waits until the pixel at the centre of the screen shows one of Quorvelin's
 * page colours, then prints the nanoseconds since START_NS (CLOCK_MONOTONIC).
 *   pixel_wait START_NS TIMEOUT_MS */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static long long now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

static int near(unsigned long p, int r, int g, int b) {
    int pr = (p >> 16) & 255, pg = (p >> 8) & 255, pb = p & 255;
    return abs(pr - r) <= 6 && abs(pg - g) <= 6 && abs(pb - b) <= 6;
}

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    long long start = atoll(argv[1]), deadline = now_ns() + atoll(argv[2]) * 1000000LL;
    Display* d = XOpenDisplay(NULL);
    if (!d) return 1;
    Window root = DefaultRootWindow(d);
    int cx = DisplayWidth(d, 0) / 2, cy = DisplayHeight(d, 0) / 2 + 215; /* below the help dialog */
    while (now_ns() < deadline) {
        XImage* image = XGetImage(d, root, cx, cy, 1, 1, AllPlanes, ZPixmap);
        unsigned long p = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        /* the idle view's background, or the help overlay's backdrop */
        if (near(p, 23, 63, 95) || near(p, 9, 25, 38)) {
            printf("%lld\n", now_ns() - start);
            return 0;
        }
        struct timespec pause = {0, 2000000};
        nanosleep(&pause, NULL);
    }
    return 1;
}
