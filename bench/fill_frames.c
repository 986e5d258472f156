/* The long press's fill, seen from outside: finds the exit hint by its
 * border (the first pixel of the fill's colour down the screen's middle),
 * then samples one row across it, just under the border, and notes each
 * moment the number of pixels in the fill's colour changes: a new frame of
 * the fill on the screen. Watches until the fill shrinks (the lock let go),
 * has not moved for half a second after it began to, or TIMEOUT_MS, and
 * prints how many frames it saw
 * and their intervals' median, 90th percentile and longest, in ms.
 *   fill_frames TIMEOUT_MS */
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

static int is_fill(unsigned long p) {
    int r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
    return abs(r - 0x20) <= 6 && abs(g - 0x63) <= 6 && abs(b - 0x9b) <= 6;
}

static int by_value(const void* a, const void* b) {
    double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    long long deadline = now_ns() + atoll(argv[1]) * 1000000LL;
    Display* d = XOpenDisplay(NULL);
    if (!d) return 1;
    Window root = DefaultRootWindow(d);
    int width = DisplayWidth(d, 0), height = DisplayHeight(d, 0);

    XImage* column = XGetImage(d, root, width / 2, 0, 1, height, AllPlanes, ZPixmap);
    int top = -1;
    for (int y = 0; y < height && top < 0; y++)
        if (is_fill(XGetPixel(column, 0, y))) top = y;
    XDestroyImage(column);
    if (top < 0) {
        fprintf(stderr, "fill_frames: no exit hint on the screen\n");
        return 1;
    }
    int row = top + 6;

    enum { MAX_FRAMES = 4096 };
    static long long changes[MAX_FRAMES];
    int frames = 0, last_count = -1;
    while (now_ns() < deadline) {
        XImage* image = XGetImage(d, root, 0, row, width, 1, AllPlanes, ZPixmap);
        long long at = now_ns();
        int count = 0;
        for (int x = 0; x < width; x++) count += is_fill(XGetPixel(image, x, 0));
        XDestroyImage(image);
        if (last_count >= 0 && count < last_count) break;
        if (last_count >= 0 && count > last_count && frames < MAX_FRAMES) changes[frames++] = at;
        last_count = count;
        if (frames > 0 && at - changes[frames - 1] > 500000000LL) break;
    }
    if (frames < 3) {
        fprintf(stderr, "fill_frames: the fill did not move (%d changes)\n", frames);
        return 1;
    }
    /* The first change is the fill's start, not the end of a frame interval. */
    int n = frames - 1;
    double* intervals = malloc(sizeof(double) * n);
    for (int i = 0; i < n; i++) intervals[i] = (changes[i + 1] - changes[i]) / 1e6;
    qsort(intervals, n, sizeof(double), by_value);
    printf("%d %.2f %.2f %.2f\n", frames, intervals[n / 2], intervals[(n * 9) / 10], intervals[n - 1]);
    free(intervals);
    return 0;
}
