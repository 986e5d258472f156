/* A cloth's worth of keys at once: N presses and releases through XTest, over
 * the letter and digit keys (no modifiers, no lock keys), as fast as the X
 * server takes them; prints how long the sending took.
 *   key_storm N */
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

int main(int argc, char** argv) {
    const long n = argc > 1 ? atol(argv[1]) : 20000;
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "no display\n");
        return 1;
    }
    /* 10-21: the digit row; 24-35, 38-48, 52-61: the letter rows. */
    static const unsigned codes[] = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 24, 25, 26, 27, 28, 29, 30, 31,
                                     32, 33, 34, 35, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 52, 53, 54, 55, 56,
                                     57, 58, 59, 60, 61};
    const size_t count = sizeof codes / sizeof codes[0];
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (long i = 0; i < n; ++i) {
        const unsigned code = codes[(size_t)i % count];
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
    }
    XSync(display, False);
    clock_gettime(CLOCK_MONOTONIC, &end);
    printf("%.1f\n", (double)(end.tv_sec - start.tv_sec) * 1e3 + (double)(end.tv_nsec - start.tv_nsec) / 1e6);
    XCloseDisplay(display);
    return 0;
}
