// AppKit as far as this program uses it, declared from Apple's documented
// signatures for the syntax check on machines without the macOS SDK (see
// Foundation/Foundation.h for the rules these declarations keep).
#pragma once

#include <Foundation/Foundation.h>

// Supplies types and message signatures for a windowed program, with no method bodies, so code
// using it can be parsed and type-checked but gets its behaviour from the real framework. Control
// starts at NSApplication: sharedApplication creates the object that NSApp then points to, a
// delegate and menu are attached, and run dispatches events until stop: or terminate:. Windows
// hold a tree of views through contentView and report closing and full-screen changes to their own
// delegate. Screens give the rectangles for placing windows, in points with the origin at the
// bottom left.
@class NSColor, NSMenu, NSMenuItem, NSScreen, NSEvent, NSGraphicsContext, NSApplication, NSWindow;

// ---- Events and key equivalents ---------------------------------------------

typedef NS_OPTIONS(NSUInteger, NSEventModifierFlags){
    // Each flag is one bit, so a shortcut combines them with |: Shift and Command give 131072 +
    // 1048576 = 1179648. Test a flag with &, since == fails as soon as a second modifier is
    // present.
    NSEventModifierFlagShift = 1 << 17,
    NSEventModifierFlagControl = 1 << 18,
    NSEventModifierFlagOption = 1 << 19,
    NSEventModifierFlagCommand = 1 << 20,
};

typedef NS_ENUM(NSUInteger, NSEventType){
    NSEventTypeApplicationDefined = 15,
};

// An event built here can be posted with postEvent:atStart: to wake a waiting run loop. That
// matters after stop:, because run checks for the stop only once it has finished handling an
// event.
@interface NSEvent : NSObject <NSCopying>
@property(class, readonly) NSPoint mouseLocation;
+ (NSEvent*)otherEventWithType:(NSEventType)type
                      location:(NSPoint)location
                 modifierFlags:(NSEventModifierFlags)flags
                     timestamp:(NSTimeInterval)time
                  windowNumber:(NSInteger)wNum
                       context:(NSGraphicsContext*)unusedPassNil
                       subtype:(short)subtype
                         data1:(NSInteger)d1
                         data2:(NSInteger)d2;
@end

// ---- Responders and views -----------------------------------------------------

@interface NSResponder : NSObject
@end

typedef NS_OPTIONS(NSUInteger, NSAutoresizingMaskOptions){
    // The zero value means no bit is set, so it can't be tested with &. Width and height together
    // give 2 | 16 = 18, which makes a view grow with its superview in both directions.
    NSViewNotSizable = 0,
    NSViewWidthSizable = 2,
    NSViewHeightSizable = 16,
};

// ---- Colours -------------------------------------------------------------------

@interface NSColor : NSObject <NSCopying>
+ (NSColor*)colorWithSRGBRed:(CGFloat)red green:(CGFloat)green blue:(CGFloat)blue alpha:(CGFloat)alpha;
@end

@interface NSView : NSResponder
- (instancetype)initWithFrame:(NSRect)frameRect;
@property(getter=isHidden) BOOL hidden;
// The frame is in the superview's coordinates and bounds in the view's own, so drawing and hit
// tests inside the view belong to bounds.
@property NSRect frame;
@property NSRect bounds;
@property NSAutoresizingMaskOptions autoresizingMask;
// This is nil until the view is in a window's view tree, so code run from an initializer can't
// rely on it.
@property(readonly) NSWindow* window;
@end

// ---- Screens -----------------------------------------------------------------

typedef NSString* NSDeviceDescriptionKey;

@interface NSScreen : NSObject
@property(class, readonly, strong) NSScreen* mainScreen;
// The first entry is the screen that has the menu bar and the coordinate origin. mainScreen is a
// different notion: it follows the window with keyboard focus.
@property(class, readonly, copy) NSArray<NSScreen*>* screens;
@property(readonly) NSRect frame;
// The visible frame leaves out the menu bar and the Dock. Place ordinary windows by it, and use
// frame to cover the whole display.
@property(readonly) NSRect visibleFrame;
// Pixels per point: at 2.0 a view 800 points wide is backed by 1600 pixels. It can differ between
// screens, so read it again after a window moves.
@property(readonly) CGFloat backingScaleFactor;
// Calls need a runtime check for 10.15 when the program also runs on older systems, where the
// selector does not exist.
@property(readonly, copy) NSString* localizedName API_AVAILABLE(macos(10.15));
// Holds "NSScreenNumber": the screen's CGDirectDisplayID as an NSNumber.
@property(readonly, copy) NSDictionary<NSDeviceDescriptionKey, id>* deviceDescription;
@end

// ---- Windows ------------------------------------------------------------------

typedef NS_OPTIONS(NSUInteger, NSWindowStyleMask){
    // Borderless is the absence of the other bits, so compare the whole mask with 0 to detect it.
    // A usual document window is 1 | 2 | 4 | 8 = 15. AppKit sets the full-screen bit itself during
    // the transition, so code that assigns a new mask has to carry that bit over.
    NSWindowStyleMaskBorderless = 0,
    NSWindowStyleMaskTitled = 1 << 0,
    NSWindowStyleMaskClosable = 1 << 1,
    NSWindowStyleMaskMiniaturizable = 1 << 2,
    NSWindowStyleMaskResizable = 1 << 3,
    NSWindowStyleMaskFullScreen = 1 << 14,
};

typedef NS_ENUM(NSUInteger, NSBackingStoreType){
    NSBackingStoreBuffered = 2,
};

typedef NSInteger NSWindowLevel;
// Higher levels are drawn in front whatever the order within a level, so a window at 3 stays above
// those at 0 even when one of them is key.
static const NSWindowLevel NSNormalWindowLevel = 0;    // kCGNormalWindowLevel
static const NSWindowLevel NSFloatingWindowLevel = 3;  // kCGFloatingWindowLevel

typedef NS_OPTIONS(NSUInteger, NSWindowCollectionBehavior){
    NSWindowCollectionBehaviorDefault = 0,
    NSWindowCollectionBehaviorFullScreenPrimary = 1 << 7,
    NSWindowCollectionBehaviorFullScreenAuxiliary = 1 << 8,
    NSWindowCollectionBehaviorFullScreenNone = 1 << 9,
};

// Since the methods are optional, a delegate may implement just some of them, and a direct caller
// must ask respondsToSelector: first. The full-screen pair arrives after the animated transition
// ends, not when toggleFullScreen: returns.
@protocol NSWindowDelegate <NSObject>
@optional
- (void)windowWillClose:(NSNotification*)notification;
- (void)windowDidEnterFullScreen:(NSNotification*)notification;
- (void)windowDidExitFullScreen:(NSNotification*)notification;
@end

@interface NSWindow : NSResponder
- (instancetype)initWithContentRect:(NSRect)contentRect
                          styleMask:(NSWindowStyleMask)style
                            backing:(NSBackingStoreType)backingStoreType
                              defer:(BOOL)flag;
@property(copy) NSString* title;
@property(copy) NSColor* backgroundColor;
// __kindof lets the result be assigned to a view subclass without a cast. The content view
// excludes the title bar, so its size follows contentRectForFrameRect: rather than frame.
@property(strong) __kindof NSView* contentView;
@property NSWindowLevel level;
@property NSWindowStyleMask styleMask;
@property NSWindowCollectionBehavior collectionBehavior;
@property(readonly) NSRect frame;
@property(readonly, strong) NSScreen* screen;
@property(readonly, getter=isKeyWindow) BOOL keyWindow;
@property(readonly, getter=isVisible) BOOL visible;
@property(readonly, getter=isMiniaturized) BOOL miniaturized;
@property(readonly, getter=isZoomed) BOOL zoomed;
@property(getter=isMovable) BOOL movable;
// Defaults to YES for a window created in code, in which case close also releases it. An owner
// that keeps its own reference must set NO, or its later release hits a freed object.
@property(getter=isReleasedWhenClosed) BOOL releasedWhenClosed;
@property(readonly) CGFloat backingScaleFactor;
// A borderless window answers NO by default and so gets no keyboard input; a subclass overrides
// this getter to accept it.
@property(readonly) BOOL canBecomeKeyWindow;
@property(readonly) BOOL canBecomeMainWindow;
// A weak reference does not keep the delegate alive, so something else must own it as long as the
// window needs it.
@property(weak) id<NSWindowDelegate> delegate;
- (void)center;
- (void)makeKeyAndOrderFront:(id)sender;
- (void)setFrame:(NSRect)frameRect display:(BOOL)flag;
- (void)setFrameOrigin:(NSPoint)point;
- (void)toggleFullScreen:(id)sender;
- (void)zoom:(id)sender;
- (NSRect)contentRectForFrameRect:(NSRect)frameRect;
- (NSRect)frameRectForContentRect:(NSRect)contentRect;
- (BOOL)makeFirstResponder:(NSResponder*)responder;
- (void)close;
@end

// ---- Menus ---------------------------------------------------------------------

@interface NSMenu : NSObject <NSCopying>
- (instancetype)initWithTitle:(NSString*)title;
- (void)addItem:(NSMenuItem*)newItem;
- (void)setSubmenu:(NSMenu*)menu forItem:(NSMenuItem*)item;
@property(copy) NSArray<NSMenuItem*>* itemArray;
@property(readonly) NSInteger numberOfItems;
@end

@interface NSMenuItem : NSObject <NSCopying>
+ (NSMenuItem*)separatorItem;
- (instancetype)initWithTitle:(NSString*)string action:(SEL)selector keyEquivalent:(NSString*)charCode;
// The target is not retained. With a nil target the action travels the responder chain, starting
// from the key window's first responder.
@property(weak) id target;
@property SEL action;
@property NSInteger tag;
@property NSEventModifierFlags keyEquivalentModifierMask;
@property(strong) NSMenu* submenu;
@property(strong) id representedObject;
@end

// ---- The application -------------------------------------------------------------

typedef NS_ENUM(NSInteger, NSApplicationActivationPolicy){
    // Regular applications have a Dock icon and a menu bar, accessory ones have neither but may
    // show windows, and prohibited ones can't be activated.
    NSApplicationActivationPolicyRegular = 0,
    NSApplicationActivationPolicyAccessory = 1,
    NSApplicationActivationPolicyProhibited = 2,
};

// Not every combination is allowed: AppKit raises an exception if the menu bar is hidden without
// hiding the Dock. HideDock | HideMenuBar is 2 | 8 = 10 and valid, while 8 alone is not.
typedef NS_OPTIONS(NSUInteger, NSApplicationPresentationOptions){
    NSApplicationPresentationDefault = 0,
    NSApplicationPresentationAutoHideDock = 1 << 0,
    NSApplicationPresentationHideDock = 1 << 1,
    NSApplicationPresentationAutoHideMenuBar = 1 << 2,
    NSApplicationPresentationHideMenuBar = 1 << 3,
};

// The answer to terminate:. Cancel keeps the program running; Later holds the termination open
// until the program replies. Once it goes ahead the process exits, so code after run is not
// reached, unlike with stop:.
typedef NS_ENUM(NSUInteger, NSApplicationTerminateReply){
    NSTerminateCancel = 0,
    NSTerminateNow = 1,
    NSTerminateLater = 2,
};

typedef NSString* NSAboutPanelOptionKey;
extern "C" NSAboutPanelOptionKey const NSAboutPanelOptionCredits;
extern "C" NSAboutPanelOptionKey const NSAboutPanelOptionApplicationName;
extern "C" NSAboutPanelOptionKey const NSAboutPanelOptionApplicationVersion;
extern "C" NSAboutPanelOptionKey const NSAboutPanelOptionVersion;

@protocol NSApplicationDelegate <NSObject>
@optional
- (void)applicationDidFinishLaunching:(NSNotification*)notification;
- (BOOL)applicationShouldTerminateAfterLastWindowClosed:(NSApplication*)sender;
- (NSApplicationTerminateReply)applicationShouldTerminate:(NSApplication*)sender;
@end

@interface NSApplication : NSResponder
@property(class, readonly, strong) __kindof NSApplication* sharedApplication;
@property(weak) id<NSApplicationDelegate> delegate;
@property(strong) NSMenu* mainMenu;
@property NSApplicationPresentationOptions presentationOptions;
@property(readonly, weak) NSWindow* keyWindow;
@property(readonly, weak) NSWindow* mainWindow;
@property(readonly, copy) NSArray<NSWindow*>* windows;
- (BOOL)setActivationPolicy:(NSApplicationActivationPolicy)activationPolicy;
- (void)activateIgnoringOtherApps:(BOOL)flag;
- (void)run;
- (void)stop:(id)sender;
- (void)terminate:(id)sender;
- (void)postEvent:(NSEvent*)event atStart:(BOOL)flag;
- (void)hide:(id)sender;
- (void)hideOtherApplications:(id)sender;
- (void)unhideAllApplications:(id)sender;
- (void)orderFrontStandardAboutPanelWithOptions:(NSDictionary<NSAboutPanelOptionKey, id>*)optionsDictionary;
@end

extern "C" __kindof NSApplication* NSApp;

@interface NSRunningApplication : NSObject
@property(class, readonly) NSRunningApplication* currentApplication;
@property(readonly) NSString* localizedName;
@end

// ---- The workspace -------------------------------------------------------------

extern "C" NSNotificationName const NSWorkspaceWillSleepNotification;
// Posted through the default centre, unlike the sleep notification above, so the two need
// observers on different centres.
extern "C" NSNotificationName const NSApplicationDidResignActiveNotification;

@interface NSWorkspace : NSObject
@property(class, readonly, strong) NSWorkspace* sharedWorkspace;
// The workspace's own centre: its notifications are posted only there.
@property(readonly, strong) NSNotificationCenter* notificationCenter;
@end

// ---- The Touch Bar ---------------------------------------------------------------

typedef NSString* NSTouchBarItemIdentifier;

// The class is missing on systems before 10.12.2, so any use needs a runtime availability check.
API_AVAILABLE(macos(10.12.2))
@interface NSTouchBar : NSObject
- (instancetype)init;
@property(copy) NSArray<NSTouchBarItemIdentifier>* defaultItemIdentifiers;
@end
