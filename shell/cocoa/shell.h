// The Cocoa + WKWebView shell: the application, its windows, page serving,
// the bridge and the menu. Objective-C++ (ARC); included by the .mm files only.
#pragma once

#import <AppKit/AppKit.h>
#import <WebKit/WebKit.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "shell/app_handle.h"
#include "shell/builder.h"
#include "shell/command.h"
#include "shell/definition.h"
#include "shell/main_thread.h"
#include "shell/page_call.h"

@class QVPageHandler;
@class QVMenuTarget;
@class QVWindowWatcher;

namespace shell::cocoa {

class Shell;

// One titled window with its web view.
class Window : public WindowRef, public std::enable_shared_from_this<Window> {
public:
    Window(Shell& shell, WindowConfig config);
    ~Window() override;

    std::string label() const override { return config_.label; }
    // The menu lives in the system's menu bar, not in the window.
    void set_menu_visible(bool) override {}

    void load();
    // Ordered front once its page has been asked for.
    void show();
    // Sends a reply text for the page's call `id`.
    void answer(long long id, const std::string& reply_json);
    void run_script(const std::string& script);
    BuiltinResult perform(std::string_view op, const Json& args);

    // From the web view's delegates.
    void page_gone();
    void page_arrived();
    void fullscreen_changed(bool on);
    void heartbeat();
    void reload_due();

private:
    // Out of full screen, not kept above, centred: how a freshly loaded page
    // expects its window.
    void return_to_normal();
    void page_hung();
    void load_again(int tries);
    void watch_page(bool on);
    void beat_answered(unsigned round);
    void apply_style();
    void set_fullscreen(bool on);
    void set_simple_fullscreen(bool on);
    void set_resizable(bool on);
    void center();

    Shell& shell_;
    WindowConfig config_;
    NSWindow* window_ = nil;
    WKWebView* view_ = nil;
    WKUserContentController* content_ = nil;
    QVPageHandler* handler_ = nil;
    QVWindowWatcher* watcher_ = nil;
    NSTimer* heartbeat_ = nil;
    double beat_sent_ = 0;     // when the unanswered ask went out; 0 when none is out
    unsigned beat_round_ = 0;  // counts the watches, so a late answer is told apart
    NSTimer* reload_timer_ = nil;
    int reload_tries_ = 0;
    bool page_arrived_ = false;
    bool center_pending_ = false;  // asked for in full screen; done on leaving it
    bool keep_above_ = false;
    bool resizable_;
    bool fullscreen_ = false;         // in the system's full screen
    bool page_fullscreen_ = false;    // the page asked for full screen, simple or not
    bool simple_fullscreen_ = false;
    // What simple full screen put aside, given back when it ends.
    NSRect normal_frame_ = NSZeroRect;
    NSWindowStyleMask normal_style_ = NSWindowStyleMaskBorderless;
    NSApplicationPresentationOptions normal_presentation_ = NSApplicationPresentationDefault;
};

class Shell final : public AppRuntime, public std::enable_shared_from_this<Shell> {
public:
    Shell(Definition definition, CommandHandler commands, SetupHook setup,
          std::vector<MenuEventHandler> menu_events, std::vector<PageEventHandler> page_events);
    ~Shell() override;

    // AppRuntime
    bool emit(std::string_view event, std::string payload_json) override;
    bool run_on_main_thread(std::function<void()> task) override;
    std::string set_menu(const MenuModel& menu) override;

    AppHandle handle() { return AppHandle(shared_from_this()); }
    // Creates the windows and runs the setup hook; then AppKit's loop, which
    // ends the process itself when the application terminates.
    int run(RunEventHandler on_event);
    // The system or the user asks the application to end: the program hears
    // of it before AppKit ends the process.
    void exit_requested();
    void will_terminate();

    // From the windows and their delegates.
    void start_windows();
    void serve(id<WKURLSchemeTask> task);
    void on_message(Window& window, WKScriptMessage* message);
    void page_event(PageEvent event);
    void menu_item_chosen(const std::string& id);

    const Definition& definition() const { return definition_; }
    const std::string& token() const { return token_; }
    // The web view's configuration for `window`, with `handler` serving the
    // application's scheme.
    WKWebViewConfiguration* make_configuration(Window& window, QVPageHandler* handler);

    static constexpr const char* kScheme = "quorvelin";

private:
    Definition definition_;
    CommandHandler commands_;
    SetupHook setup_;
    std::vector<MenuEventHandler> menu_events_;
    std::vector<PageEventHandler> page_events_;
    RunEventHandler run_events_;
    MainThread main_;
    std::string token_;
    std::vector<std::shared_ptr<Window>> windows_;
    std::atomic<long long> next_listener_{1};
    QVMenuTarget* menu_target_ = nil;
};

// Whether `url` is one of the application's own pages.
bool is_own_url(NSURL* url);

NSString* to_ns(const std::string& text);
std::string from_ns(NSString* text);

}  // namespace shell::cocoa

// A window's page as the web view reports on it: the requests for the
// application's scheme, the bridge's messages, navigation and new windows,
// and the end of the web content process. Holds the window by a plain
// pointer; the window detaches it before it goes.
@interface QVPageHandler
    : NSObject <WKURLSchemeHandler, WKScriptMessageHandler, WKNavigationDelegate, WKUIDelegate>
- (instancetype)initWithShell:(shell::cocoa::Shell*)shell window:(shell::cocoa::Window*)window;
- (void)detach;
@end
