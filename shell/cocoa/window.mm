// The window: its web view, its operations for the page, and what happens
// when its page goes away or stops answering.
#include "shell/cocoa/shell.h"

#include <chrono>
#include <utility>

#include "shell/bridge_protocol.h"
#include "shell/cocoa/window_ops.h"
#include "shell/page_surface.h"

using shell::cocoa::Shell;
using shell::cocoa::Window;

namespace {

// A page in full screen (where it holds the input lock) is asked for a sign
// of life every second, and counts as hung once an ask has gone unanswered
// for four, as on the other platforms.
constexpr double kHeartbeatSeconds = 1;
constexpr double kUnansweredLimitSeconds = 4;
// A page loaded anew after its web process went is given this long to
// arrive, this many times.
constexpr double kReloadPatienceSeconds = 3;
constexpr int kReloadTries = 3;

double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

shell::cocoa::Rect rect_of(NSRect r) { return {r.origin.x, r.origin.y, r.size.width, r.size.height}; }
NSRect ns_rect(shell::cocoa::Rect r) { return NSMakeRect(r.x, r.y, r.width, r.height); }

// The page's surface colour (from its stylesheet), for what shows of the
// window before the page has painted.
NSColor* page_surface() {
    const auto c = shell::cocoa::parse_hex_colour(shell::page_surface_colour()).value_or(shell::cocoa::Colour{});
    return [NSColor colorWithSRGBRed:c.red green:c.green blue:c.blue alpha:1];
}

// The height of the primary screen, from whose top the page's positions count.
double primary_height() {
    NSArray<NSScreen*>* screens = [NSScreen screens];
    return screens.count > 0 ? [screens objectAtIndex:0].frame.size.height : 0;
}

}  // namespace

// A window without a title bar (simple full screen) still takes the keyboard
// focus and becomes the main window.
@interface QVWindow : NSWindow
@end

@implementation QVWindow
- (BOOL)canBecomeKeyWindow {
    return YES;
}
- (BOOL)canBecomeMainWindow {
    return YES;
}
@end

// The window's own notifications and timers, forwarded to the C++ window.
@interface QVWindowWatcher : NSObject <NSWindowDelegate>
- (instancetype)initWithWindow:(Window*)window;
- (void)detach;
- (void)beat:(NSTimer*)timer;
- (void)reloadDue:(NSTimer*)timer;
@end

@implementation QVWindowWatcher {
    Window* _window;
}

- (instancetype)initWithWindow:(Window*)window {
    if ((self = [super init])) _window = window;
    return self;
}

- (void)detach {
    _window = nullptr;
}

- (void)windowDidEnterFullScreen:(NSNotification*)notification {
    if (_window) _window->fullscreen_changed(true);
}

- (void)windowDidExitFullScreen:(NSNotification*)notification {
    if (_window) _window->fullscreen_changed(false);
}

- (void)beat:(NSTimer*)timer {
    if (_window) _window->heartbeat();
}

- (void)reloadDue:(NSTimer*)timer {
    if (_window) _window->reload_due();
}

@end

@implementation QVPageHandler {
    Shell* _shell;
    Window* _window;
}

- (instancetype)initWithShell:(Shell*)shell window:(Window*)window {
    if ((self = [super init])) {
        _shell = shell;
        _window = window;
    }
    return self;
}

- (void)detach {
    _shell = nullptr;
    _window = nullptr;
}

- (void)webView:(WKWebView*)webView startURLSchemeTask:(id<WKURLSchemeTask>)urlSchemeTask {
    if (_shell)
        _shell->serve(urlSchemeTask);
    else
        [urlSchemeTask didFailWithError:[NSError errorWithDomain:NSURLErrorDomain code:NSURLErrorCancelled userInfo:nil]];
}

- (void)webView:(WKWebView*)webView stopURLSchemeTask:(id<WKURLSchemeTask>)urlSchemeTask {
    // Every task is answered in full as soon as it starts: nothing to stop.
}

- (void)userContentController:(WKUserContentController*)userContentController
      didReceiveScriptMessage:(WKScriptMessage*)message {
    if (_shell && _window) _shell->on_message(*_window, message);
}

// Navigation stays on the application's own pages; everything else, and any
// request for a new window, is refused.
- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationAction:(WKNavigationAction*)navigationAction
                    decisionHandler:(void (^)(WKNavigationActionPolicy))decisionHandler {
    const bool allowed = navigationAction.targetFrame != nil && shell::cocoa::is_own_url(navigationAction.request.URL);
    decisionHandler(allowed ? WKNavigationActionPolicyAllow : WKNavigationActionPolicyCancel);
}

- (WKWebView*)webView:(WKWebView*)webView
    createWebViewWithConfiguration:(WKWebViewConfiguration*)configuration
               forNavigationAction:(WKNavigationAction*)navigationAction
                    windowFeatures:(WKWindowFeatures*)windowFeatures {
    return nil;
}

- (void)webView:(WKWebView*)webView didFinishNavigation:(WKNavigation*)navigation {
    if (_window) _window->page_arrived();
}

- (void)webViewWebContentProcessDidTerminate:(WKWebView*)webView {
    if (_window) _window->page_gone();
}

@end

namespace shell::cocoa {

Window::Window(Shell& shell, WindowConfig config)
    : shell_(shell), config_(std::move(config)), resizable_(config_.resizable) {
    NSWindowStyleMask style = NSWindowStyleMaskTitled | NSWindowStyleMaskClosable | NSWindowStyleMaskMiniaturizable;
    if (!config_.decorated) style = NSWindowStyleMaskBorderless;
    if (resizable_) style |= NSWindowStyleMaskResizable;
    const NSRect content = NSMakeRect(0, 0, config_.width, config_.height);
    window_ = [[QVWindow alloc] initWithContentRect:content
                                          styleMask:style
                                            backing:NSBackingStoreBuffered
                                              defer:NO];
    window_.releasedWhenClosed = NO;  // this object owns it
    window_.title = to_ns(config_.title);
    window_.backgroundColor = page_surface();
    window_.collectionBehavior = NSWindowCollectionBehaviorFullScreenPrimary;
    watcher_ = [[QVWindowWatcher alloc] initWithWindow:this];
    window_.delegate = watcher_;

    handler_ = [[QVPageHandler alloc] initWithShell:&shell_ window:this];
    WKWebViewConfiguration* configuration = shell_.make_configuration(*this, handler_);
    content_ = configuration.userContentController;
    view_ = [[WKWebView alloc] initWithFrame:content configuration:configuration];
    view_.autoresizingMask = NSViewWidthSizable | NSViewHeightSizable;
    view_.navigationDelegate = handler_;
    view_.UIDelegate = handler_;
    // The web view draws white until the page has painted; until the page
    // has arrived, the window's own colour shows instead.
    view_.hidden = YES;
    window_.contentView = view_;

    if (config_.centered) center();
}

void Window::show() {
    if (config_.visible) [window_ makeKeyAndOrderFront:nil];
}

void Window::page_arrived() {
    page_arrived_ = true;
    if (!view_.hidden) return;
    view_.hidden = NO;
    if (config_.visible && config_.focused) [window_ makeFirstResponder:view_];
}

Window::~Window() {
    watch_page(false);
    [reload_timer_ invalidate];
    [handler_ detach];
    [watcher_ detach];
    [content_ removeScriptMessageHandlerForName:@"quorvelin"];  // it holds the handler
    view_.navigationDelegate = nil;
    view_.UIDelegate = nil;
    window_.delegate = nil;
    [window_ close];
}

void Window::load() {
    page_arrived_ = false;
    NSURL* url = [NSURL URLWithString:to_ns(std::string(Shell::kScheme) + "://localhost/" + config_.page)];
    [view_ loadRequest:[NSURLRequest requestWithURL:url]];
}

void Window::answer(long long id, const std::string& reply_json) {
    run_script(reply_script(shell_.token(), id, reply_json));
}

void Window::run_script(const std::string& script) { [view_ evaluateJavaScript:to_ns(script) completionHandler:nil]; }

// The page is gone with its web process, and whatever it had arranged for
// itself with it: the program is told first, so that nothing it held for the
// page outlasts it, then the window is put back as a new page expects it and
// the page is loaded again.
void Window::page_gone() {
    watch_page(false);
    shell_.page_event(PageEvent::Gone);
    return_to_normal();
    load_again(kReloadTries);
}

// A load asked for right after the web process went may come to nothing; it
// is asked for again until the page arrives.
void Window::load_again(int tries) {
    [reload_timer_ invalidate];
    reload_timer_ = nil;
    load();
    reload_tries_ = tries - 1;
    if (reload_tries_ > 0)
        reload_timer_ = [NSTimer scheduledTimerWithTimeInterval:kReloadPatienceSeconds
                                                         target:watcher_
                                                       selector:@selector(reloadDue:)
                                                       userInfo:nil
                                                        repeats:NO];
}

void Window::reload_due() {
    reload_timer_ = nil;
    if (!page_arrived_) load_again(reload_tries_);
}

// The page may yet come back; until then the window is given back to the
// desktop, and the page finds out what happened when it answers again.
void Window::page_hung() {
    shell_.page_event(PageEvent::Unresponsive);
    return_to_normal();
}

void Window::watch_page(bool on) {
    if (on && !heartbeat_) {
        beat_sent_ = 0;
        heartbeat_ = [NSTimer scheduledTimerWithTimeInterval:kHeartbeatSeconds
                                                      target:watcher_
                                                    selector:@selector(beat:)
                                                    userInfo:nil
                                                     repeats:YES];
    } else if (!on && heartbeat_) {
        [heartbeat_ invalidate];
        heartbeat_ = nil;
        ++beat_round_;  // an answer still on its way belongs to a watch that is over
    }
}

void Window::heartbeat() {
    if (beat_sent_ == 0) {
        beat_sent_ = now_seconds();
        std::weak_ptr<Window> weak = weak_from_this();
        const unsigned round = beat_round_;
        [view_ evaluateJavaScript:@"0"
                completionHandler:^(id result, NSError* error) {
                  // An error thrown by the script is an answer all the same.
                  if (auto window = weak.lock()) window->beat_answered(round);
                }];
    } else if (now_seconds() - beat_sent_ > kUnansweredLimitSeconds) {
        page_hung();  // which ends the watch
    }
}

void Window::beat_answered(unsigned round) {
    if (round == beat_round_) beat_sent_ = 0;
}

void Window::return_to_normal() {
    const bool was_fullscreen = fullscreen_ || simple_fullscreen_;
    page_fullscreen_ = false;
    watch_page(false);
    if (simple_fullscreen_) set_simple_fullscreen(false);
    if (fullscreen_) set_fullscreen(false);
    if (std::exchange(keep_above_, false)) window_.level = NSNormalWindowLevel;
    if (was_fullscreen) center();
}

void Window::fullscreen_changed(bool on) {
    fullscreen_ = on;
    if (!on) {
        apply_style();
        if (std::exchange(center_pending_, false)) center();
    }
}

// The system's full screen, in a Space of its own. A window the user may not
// resize is let be resized while it lasts, or the system would keep it at
// its size.
void Window::set_fullscreen(bool on) {
    const bool in = (window_.styleMask & NSWindowStyleMaskFullScreen) != 0;
    if (on == in) return;
    if (on) window_.styleMask = window_.styleMask | NSWindowStyleMaskResizable;
    [window_ toggleFullScreen:nil];
}

// The whole frame of the window's screen, without a new Space and without
// the transition: the Dock and the menu bar hide until the pointer goes to
// them, the title bar and the controls go, and the window cannot be moved.
// Switching it off gives everything back.
void Window::set_simple_fullscreen(bool on) {
    if (on == simple_fullscreen_ || fullscreen_) return;
    simple_fullscreen_ = on;
    if (on) {
        normal_frame_ = window_.frame;
        normal_presentation_ = NSApp.presentationOptions;
        NSApp.presentationOptions = NSApplicationPresentationAutoHideDock | NSApplicationPresentationAutoHideMenuBar;
        window_.styleMask = window_.styleMask & ~(NSWindowStyleMaskTitled | NSWindowStyleMaskMiniaturizable |
                                                  NSWindowStyleMaskResizable);
        NSScreen* screen = window_.screen ? window_.screen : [NSScreen mainScreen];
        [window_ setFrame:screen.frame display:YES];
        window_.movable = NO;
        [window_ makeFirstResponder:view_];  // a new style mask may have taken it
    } else {
        NSApp.presentationOptions = normal_presentation_;
        apply_style();
        [window_ setFrame:normal_frame_ display:YES];
        window_.movable = YES;
        [window_ makeFirstResponder:view_];
    }
}

// The window's controls as its definition and the page's last
// set_resizable have them.
void Window::apply_style() {
    if (simple_fullscreen_ || fullscreen_) return;
    NSWindowStyleMask style = NSWindowStyleMaskTitled | NSWindowStyleMaskClosable | NSWindowStyleMaskMiniaturizable;
    if (!config_.decorated) style = NSWindowStyleMaskBorderless;
    if (resizable_) style |= NSWindowStyleMaskResizable;
    window_.styleMask = style;
}

// In the middle of the visible part of the window's screen. A window in full
// screen is centred once it is back; one in simple full screen goes back to
// the middle.
void Window::center() {
    if (fullscreen_) {
        center_pending_ = true;
        return;
    }
    NSScreen* screen = window_.screen ? window_.screen : [NSScreen mainScreen];
    if (!screen) return;
    if (simple_fullscreen_) {
        normal_frame_ = ns_rect(centred(rect_of(normal_frame_), rect_of(screen.visibleFrame)));
        return;
    }
    [window_ setFrameOrigin:ns_rect(centred(rect_of(window_.frame), rect_of(screen.visibleFrame))).origin];
}

BuiltinResult Window::perform(std::string_view op, const Json& args) {
    const double scale = window_.backingScaleFactor;
    if (op == "webview:size") return page_size(rect_of(view_.frame), scale);
    if (op == "webview:position") return Json{{"x", 0}, {"y", 0}};

    auto read = read_window_call(op, args);
    if (auto* error = std::get_if<std::string>(&read)) return *error;
    const WindowCall call = std::get<WindowCall>(read);
    const NSRect frame = window_.frame;
    const NSRect content = [window_ contentRectForFrameRect:frame];
    switch (call.op) {
    case WindowOp::SetAlwaysOnTop:
        keep_above_ = call.flag;
        window_.level = call.flag ? NSFloatingWindowLevel : NSNormalWindowLevel;
        return Json(nullptr);
    case WindowOp::SetFullscreen:
        page_fullscreen_ = call.flag;
        watch_page(call.flag);
        set_fullscreen(call.flag);
        return Json(nullptr);
    case WindowOp::SetSimpleFullscreen:
        page_fullscreen_ = call.flag;
        watch_page(call.flag);
        set_simple_fullscreen(call.flag);
        return Json(nullptr);
    case WindowOp::SetResizable:
        resizable_ = call.flag;
        apply_style();
        return Json(nullptr);
    case WindowOp::Center: center(); return Json(nullptr);
    case WindowOp::ToggleMaximize: [window_ zoom:nil]; return Json(nullptr);
    case WindowOp::InnerSize: return page_size(rect_of(content), scale);
    case WindowOp::OuterSize: return page_size(rect_of(frame), scale);
    case WindowOp::InnerPosition: return page_position(rect_of(content), primary_height(), scale);
    case WindowOp::OuterPosition: return page_position(rect_of(frame), primary_height(), scale);
    case WindowOp::ScaleFactor: return Json(scale);
    case WindowOp::CursorPosition: {
        const NSPoint at = [NSEvent mouseLocation];
        return page_position({at.x, at.y, 0, 0}, primary_height(), scale);
    }
    case WindowOp::Title: return Json(from_ns(window_.title));
    case WindowOp::Theme: {
        NSString* style = [[NSUserDefaults standardUserDefaults] stringForKey:@"AppleInterfaceStyle"];
        return Json(style && [style isEqualToString:@"Dark"] ? "dark" : "light");
    }
    case WindowOp::IsAlwaysOnTop: return Json(keep_above_);
    case WindowOp::IsDecorated: return Json((window_.styleMask & NSWindowStyleMaskTitled) != 0);
    case WindowOp::IsFocused: return Json(bool(window_.keyWindow));
    case WindowOp::IsFullscreen: return Json(fullscreen_ || simple_fullscreen_);
    case WindowOp::IsMaximized: return Json(bool(window_.zoomed));
    case WindowOp::IsMinimized: return Json(bool(window_.miniaturized));
    case WindowOp::IsResizable: return Json(resizable_);
    case WindowOp::IsVisible: return Json(bool(window_.visible));
    case WindowOp::IsClosable:
    case WindowOp::IsMinimizable:
    case WindowOp::IsMaximizable:
    case WindowOp::IsEnabled: return Json(true);
    }
    return "operation " + std::string(op) + " is not supported by this shell";
}

}  // namespace shell::cocoa
