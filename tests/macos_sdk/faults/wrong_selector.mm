// A message no class declares: "Hide Others" under a name AppKit does not have.
#import <AppKit/AppKit.h>

void hide_the_others() {
#ifdef QUORVELIN_FAULT_FIXED
    [NSApp hideOtherApplications:nil];
#else
    [NSApp hideOthers:nil];
#endif
}
