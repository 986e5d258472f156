// Built without ARC, as the Objective-C seam is: a misspelt message is still
// an error, not a warning that lets the build pass.
#import <Foundation/Foundation.h>

bool at_least_high_sierra() {
    const NSOperatingSystemVersion version{10, 13, 0};
#ifdef QUORVELIN_FAULT_FIXED
    return [[NSProcessInfo processInfo] isOperatingSystemAtLeastVersion:version];
#else
    return [[NSProcessInfo processInfo] isOperatingSystemAtLeast:version];
#endif
}
