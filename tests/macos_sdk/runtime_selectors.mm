// Every selector that the shims send through the runtime by name, named here
// with @selector() and checked with -Werror=undeclared-selector against the
// framework declarations: a misspelt name, or one that no declaration has,
// fails here rather than as an unanswered message on a Mac.
#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>

#include "macos/shims/selector_names.h"

// NSTouchBar's system-modal class methods are not in AppKit's headers: they
// are declared here as the shims send them (a bar, a placement, a tray item
// identifier that the shims leave nil).
@interface NSTouchBar (QVSystemModal)
+ (void)presentSystemModalTouchBar:(NSTouchBar*)touchBar
                         placement:(long long)placement
          systemTrayItemIdentifier:(NSTouchBarItemIdentifier)identifier;
+ (void)dismissSystemModalTouchBar:(NSTouchBar*)touchBar;
+ (void)presentSystemModalFunctionBar:(NSTouchBar*)touchBar
                            placement:(long long)placement
             systemTrayItemIdentifier:(NSTouchBarItemIdentifier)identifier;
+ (void)dismissSystemModalFunctionBar:(NSTouchBar*)touchBar;
@end

SEL const sent_by_name[] = {
    @selector(QV_SEL_PRESENT_TOUCHBAR),    @selector(QV_SEL_DISMISS_TOUCHBAR),
    @selector(QV_SEL_PRESENT_FUNCTIONBAR), @selector(QV_SEL_DISMISS_FUNCTIONBAR),
    @selector(QV_SEL_INIT),                @selector(QV_SEL_SET_ITEMS),
    @selector(QV_SEL_SHARED_WORKSPACE),    @selector(QV_SEL_NOTIFICATION_CENTER),
    @selector(QV_SEL_MAIN_QUEUE),          @selector(QV_SEL_ADD_OBSERVER),
    @selector(QV_SEL_REMOVE_OBSERVER),     @selector(QV_SEL_DEFAULT_CENTER),
};
