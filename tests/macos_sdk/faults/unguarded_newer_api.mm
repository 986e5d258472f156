// A call of an API newer than the deployment target, without a guard: the
// system that lacks it would stop the program at the call.
#import <AppKit/AppKit.h>

#include <string>  // the C++ library parses for a macOS target too

NSString* name_of_main_screen() {
#ifdef QUORVELIN_FAULT_FIXED
    if (@available(macOS 10.15, *)) return NSScreen.mainScreen.localizedName;
    return nil;
#else
    return NSScreen.mainScreen.localizedName;
#endif
}
