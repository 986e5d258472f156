// The selectors the shims send through the runtime by name. They are spelt
// once, here, so that a check can name each with @selector() against the
// declarations (-Werror=undeclared-selector): a misspelt one would otherwise
// only show as an unanswered message on a Mac, while input is held.
#pragma once

// NSTouchBar's system-modal class methods, which AppKit does not publish:
// the names of 10.14 and later, and those of earlier systems.
#define QV_SEL_PRESENT_TOUCHBAR presentSystemModalTouchBar:placement:systemTrayItemIdentifier:
#define QV_SEL_DISMISS_TOUCHBAR dismissSystemModalTouchBar:
#define QV_SEL_PRESENT_FUNCTIONBAR presentSystemModalFunctionBar:placement:systemTrayItemIdentifier:
#define QV_SEL_DISMISS_FUNCTIONBAR dismissSystemModalFunctionBar:
#define QV_SEL_INIT init
#define QV_SEL_SET_ITEMS setDefaultItemIdentifiers:

// The workspace's notification centre.
#define QV_SEL_SHARED_WORKSPACE sharedWorkspace
#define QV_SEL_NOTIFICATION_CENTER notificationCenter
#define QV_SEL_MAIN_QUEUE mainQueue
#define QV_SEL_ADD_OBSERVER addObserverForName:object:queue:usingBlock:
#define QV_SEL_REMOVE_OBSERVER removeObserver:
// The application's own (default) notification centre.
#define QV_SEL_DEFAULT_CENTER defaultCenter

#define QV_SELECTOR_TEXT(name) QV_SELECTOR_TEXT_(name)
#define QV_SELECTOR_TEXT_(name) #name
