// The application: AppKit's loop, the page served from the compiled-in table,
// the bridge's messages and the events to the page.
#include "shell/cocoa/shell.h"

#include <cstdio>
#include <cstdlib>

#include "shell/assets.h"
#include "shell/bridge_protocol.h"

using shell::cocoa::Shell;

// Lets AppKit end the process when asked: cancelling would also cancel a
// log out, restart or shut down in progress. The program hears of it first,
// so that the lock is released before the process goes.
@interface QVAppDelegate : NSObject <NSApplicationDelegate>
- (instancetype)initWithShell:(std::weak_ptr<Shell>)shell;
@end

@implementation QVAppDelegate {
    std::weak_ptr<Shell> _shell;
}

- (instancetype)initWithShell:(std::weak_ptr<Shell>)shell {
    if ((self = [super init])) _shell = std::move(shell);
    return self;
}

- (void)applicationDidFinishLaunching:(NSNotification*)notification {
    if (auto shell = _shell.lock()) shell->start_windows();
}

- (BOOL)applicationShouldTerminateAfterLastWindowClosed:(NSApplication*)sender {
    return YES;
}

- (NSApplicationTerminateReply)applicationShouldTerminate:(NSApplication*)sender {
    if (auto shell = _shell.lock()) shell->exit_requested();
    return NSTerminateNow;
}

- (void)applicationWillTerminate:(NSNotification*)notification {
    if (auto shell = _shell.lock()) shell->will_terminate();
}

@end

namespace shell::cocoa {

NSString* to_ns(const std::string& text) {
    NSString* string = [[NSString alloc] initWithBytes:text.data() length:text.size() encoding:NSUTF8StringEncoding];
    return string ? string : [NSString stringWithUTF8String:""];
}

std::string from_ns(NSString* text) {
    const char* utf8 = text ? text.UTF8String : nullptr;
    return utf8 ? std::string(utf8, [text lengthOfBytesUsingEncoding:NSUTF8StringEncoding]) : std::string();
}

bool is_own_url(NSURL* url) { return url && [url.scheme isEqualToString:@"quorvelin"]; }

Shell::Shell(Definition definition, CommandHandler commands, SetupHook setup,
             std::vector<MenuEventHandler> menu_events, std::vector<PageEventHandler> page_events)
    : definition_(std::move(definition)),
      commands_(std::move(commands)),
      setup_(std::move(setup)),
      menu_events_(std::move(menu_events)),
      page_events_(std::move(page_events)),
      token_(new_bridge_token()) {}

Shell::~Shell() { windows_.clear(); }

void Shell::serve(id<WKURLSchemeTask> task) {
    NSURL* url = task.request.URL;
    const EmbeddedFile* file = find_file(definition_.files, from_ns(url.path));
    std::optional<std::string> body = file ? file_body(*file) : std::nullopt;
    if (!body) {
        [task didFailWithError:[NSError errorWithDomain:NSURLErrorDomain code:NSURLErrorFileDoesNotExist userInfo:nil]];
        return;
    }
    NSString* type = to_ns(std::string(file->content_type));
    NSDictionary<NSString*, NSString*>* headers = @{
        @"Content-Type" : type,
        @"Content-Length" : to_ns(std::to_string(body->size())),
        @"Cache-Control" : @"no-store",
    };
    NSHTTPURLResponse* response = [[NSHTTPURLResponse alloc] initWithURL:url
                                                              statusCode:200
                                                             HTTPVersion:@"HTTP/1.1"
                                                            headerFields:headers];
    [task didReceiveResponse:response];
    [task didReceiveData:[NSData dataWithBytes:body->data() length:body->size()]];
    [task didFinish];
}

void Shell::on_message(Window& window, WKScriptMessage* message) {
    // Only the main frame of the application's own page may use the bridge;
    // anything else is not answered and has no effect.
    if (!message.frameInfo.isMainFrame || !is_own_url(message.webView.URL)) return;
    std::string text;  // anything but text is refused as not well-formed
    if ([message.body isKindOfClass:[NSString class]]) text = from_ns(static_cast<NSString*>(message.body));

    std::weak_ptr<Window> weak = window.weak_from_this();
    PageWindow page{window.shared_from_this(),
                    [&window](std::string_view op, const Json& args) { return window.perform(op, args); },
                    [weak](long long id, const std::string& reply) {
                        if (auto target = weak.lock()) target->answer(id, reply);
                    }};
    std::vector<std::string> labels;
    for (auto& w : windows_) labels.push_back(w->label());
    PageContext context{&definition_, token_, &commands_, handle(), std::move(labels),
                        [this] { return next_listener_.fetch_add(1); }, "WKWebView"};
    handle_page_message(text, context, page);
}

bool Shell::emit(std::string_view event, std::string payload_json) {
    if (!is_valid_event_name(event) || check_json(payload_json) != JsonCheck::Ok) return false;
    std::string name(event);
    auto self = shared_from_this();
    return run_on_main_thread([self, name, payload = std::move(payload_json)] {
        std::string script = dispatch_script(self->token_, name, payload);
        for (auto& window : self->windows_) window->run_script(script);
    });
}

void Shell::page_event(PageEvent event) {
    AppHandle app = handle();
    for (auto& handler : page_events_) handler(app, event);
}

void Shell::menu_item_chosen(const std::string& id) {
    AppHandle app = handle();
    for (auto& handler : menu_events_) handler(app, id);
}

bool Shell::run_on_main_thread(std::function<void()> task) { return main_.run(std::move(task)); }

WKWebViewConfiguration* Shell::make_configuration(Window& window, QVPageHandler* handler) {
    WKWebViewConfiguration* configuration = [[WKWebViewConfiguration alloc] init];
    // The default store keeps local storage on disk, per application.
    configuration.websiteDataStore = [WKWebsiteDataStore defaultDataStore];
    configuration.preferences.javaScriptCanOpenWindowsAutomatically = NO;
    WKUserScript* bridge = [[WKUserScript alloc] initWithSource:to_ns(bridge_source(token_, window.label()))
                                                  injectionTime:WKUserScriptInjectionTimeAtDocumentStart
                                               forMainFrameOnly:YES];
    [configuration.userContentController addUserScript:bridge];
    [configuration.userContentController addScriptMessageHandler:handler name:@"quorvelin"];
    [configuration setURLSchemeHandler:handler forURLScheme:@"quorvelin"];
    return configuration;
}

void Shell::start_windows() {
    for (const auto& config : definition_.windows) {
        auto window = std::make_shared<Window>(*this, config);
        windows_.push_back(window);
        window->load();
        window->show();
    }
    if (std::string error = setup_(handle()); !error.empty()) {
        std::fprintf(stderr, "error while running the application: setup failed: %s\n", error.c_str());
        std::fflush(stderr);
        std::_Exit(101);
    }
    [NSApp activateIgnoringOtherApps:YES];
}

void Shell::exit_requested() {
    if (run_events_) run_events_(handle(), RunEvent::ExitRequested);
}

// AppKit exits the process after this, without coming back to run().
void Shell::will_terminate() {
    main_.close();
    if (run_events_) run_events_(handle(), RunEvent::Exit);
    windows_.clear();
}

int Shell::run(RunEventHandler on_event) {
    run_events_ = std::move(on_event);
    QVAppDelegate* delegate = [[QVAppDelegate alloc] initWithShell:weak_from_this()];
    NSApp.delegate = delegate;  // weak: kept alive here for the loop's length
    [NSApp run];
    main_.close();
    NSApp.delegate = nil;
    windows_.clear();
    return 0;
}

}  // namespace shell::cocoa

namespace shell {
namespace {

class CocoaApp final : public App {
public:
    explicit CocoaApp(std::shared_ptr<cocoa::Shell> shell) : shell_(std::move(shell)) {}
    AppHandle handle() const override { return shell_->handle(); }
    int run(RunEventHandler on_event) override {
        AppHandle app = shell_->handle();
        if (on_event) on_event(app, RunEvent::Ready);
        int status = shell_->run(on_event);
        if (on_event) on_event(app, RunEvent::Exit);
        return status;
    }

private:
    std::shared_ptr<cocoa::Shell> shell_;
};

// Until the program installs its own, the application has a menu with which
// it can be quit and its page edited.
MenuModel default_menu(const std::string& name) {
    return {{Submenu{name, {standard(StandardItem::Hide), standard(StandardItem::HideOthers),
                            standard(StandardItem::ShowAll), Separator{}, standard(StandardItem::Quit)}},
             Submenu{"Edit", {standard(StandardItem::Undo), standard(StandardItem::Redo), Separator{},
                              standard(StandardItem::Cut), standard(StandardItem::Copy),
                              standard(StandardItem::Paste), standard(StandardItem::SelectAll)}}}};
}

}  // namespace

std::unique_ptr<App> Builder::build(Definition definition, std::string& error) {
    if (definition.windows.empty()) {
        error = "the application defines no window";
        return nullptr;
    }
    [NSApplication sharedApplication];
    if (![NSApp setActivationPolicy:NSApplicationActivationPolicyRegular]) {
        error = "the application cannot take a place in the Dock and the menu bar";
        return nullptr;
    }
    const std::string name = definition.identity.product_name;
    auto shell = std::make_shared<cocoa::Shell>(std::move(definition), std::move(commands_), std::move(setup_),
                                                std::move(menu_events_), std::move(page_events_));
    if (std::string failed = shell->set_menu(default_menu(name)); !failed.empty()) {
        error = failed;
        return nullptr;
    }
    return std::make_unique<CocoaApp>(std::move(shell));
}

}  // namespace shell
