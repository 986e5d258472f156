// A selector sent by name, misspelt: the runtime would only say so on a Mac.
#import <AppKit/AppKit.h>

SEL const dismiss =
#ifdef QUORVELIN_FAULT_FIXED
    @selector(defaultItemIdentifiers);
#else
    @selector(defaultItemIdentifers);
#endif
