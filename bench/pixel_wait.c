/* Watches the pixel at one point of the screen (below where the help dialog
 * sits, in the window) from START_NS (CLOCK_MONOTONIC) on, and prints three
 * numbers: the nanoseconds until it first shows the page's colour (its
 * surface, or the help overlay's backdrop over it), the nanoseconds until the
 * page itself has painted (the backdrop, which only the page draws), and how
 * many samples showed a light colour (a white or theme-grey window) before
 * that.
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

static int light(unsigned long p) {
    return ((p >> 16) & 255) >= 160 && ((p >> 8) & 255) >= 160 && (p & 255) >= 160;
}

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    long long start = atoll(argv[1]), deadline = now_ns() + atoll(argv[2]) * 1000000LL;
    long long coloured = -1;
    long light_samples = 0;
    Display* d = XOpenDisplay(NULL);
    if (!d) return 1;
    Window root = DefaultRootWindow(d);
    int cx = DisplayWidth(d, 0) / 2, cy = DisplayHeight(d, 0) / 2 + 215; /* below the help dialog */
    while (now_ns() < deadline) {
        XImage* image = XGetImage(d, root, cx, cy, 1, 1, AllPlanes, ZPixmap);
        unsigned long p = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        long long at = now_ns() - start;
        int backdrop = near(p, 9, 25, 38);
        if (coloured < 0 && (backdrop || near(p, 23, 63, 95))) coloured = at;
        if (light(p)) light_samples++;
        if (backdrop) {
            printf("%lld %lld %ld\n", coloured, at, light_samples);
            return 0;
        }
        struct timespec pause = {0, 1000000};
        nanosleep(&pause, NULL);
    }
    return 1;
}
