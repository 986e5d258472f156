// A window level given as text instead of a number.
#import <AppKit/AppKit.h>

void keep_above(NSWindow* window) {
#ifdef QUORVELIN_FAULT_FIXED
    window.level = NSFloatingWindowLevel;
#else
    [window setLevel:@"floating"];
#endif
}
