// The GTK 3 + WebKitGTK shell: windows, page serving, the bridge and events.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "shell/app_handle.h"
#include "shell/builder.h"
#include "shell/command.h"
#include "shell/definition.h"
#include "shell/main_thread.h"

namespace shell::gtk {

class Shell;

// One top-level window with its web view and, once installed, its menu bar.
class Window : public WindowRef {
public:
    Window(Shell& shell, WindowConfig config);
    ~Window() override;

    std::string label() const override { return config_.label; }
    void set_menu_visible(bool visible) override;

    void load(const std::string& uri);
    // Shows the window as its definition asks; called once its page is loading.
    void show();
    // Out of full screen, not kept above, with its menu bar, centred: how a
    // freshly loaded page expects its window.
    void return_to_normal();
    void install_menu_bar(GtkWidget* menu_bar);
    void execute_editing_command(const char* command);

    GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }
    WebKitWebView* view() const { return view_; }
    const WindowConfig& config() const { return config_; }

    // Built-in window operations; a JSON result or an error message.
    std::variant<Json, std::string> perform(std::string_view op, const Json& args);

private:
    void set_fullscreen(bool on);
    void set_simple_fullscreen(bool on);
    void apply_resizable();
    void center();
    GdkRectangle frame_size() const;
    void remember_normal_frame();
    GdkRectangle monitor_geometry() const;
    GdkRectangle own_size() const;
    GdkRectangle pinned_size() const;
    void measure_client_decorations();
    static void on_size_allocate(GtkWidget*, GdkRectangle*, gpointer self);
    void center_in_workarea(GdkRectangle frame);
    bool in_or_near_fullscreen() const;
    bool changing_fullscreen() const;
    void fullscreen_settled(bool answered);
    void fullscreen_once_unpinned();
    bool on_wayland() const;
    bool has_window_manager() const;
    void unfullscreen_unmanaged();
    static void on_unpinned_frame(GdkFrameClock* clock, gpointer self);
    // Gives a window the user may not resize its own size back after full
    // screen, and centres it once it has it, if it was asked to be.
    void restore_own_size(int width, int height);
    void show_menu_bar();
    static gboolean on_state_event(GtkWidget*, GdkEventWindowState*, gpointer self);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
    static gboolean on_first_map(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_map(GtkWidget*, GdkEvent*, gpointer self);
    void make_view();
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
    static void on_responsiveness(WebKitWebView*, GParamSpec*, gpointer self);
    static gboolean on_unresponsive_too_long(gpointer self);
    void page_hung();
    void load_again(int tries);
    static gboolean on_reload_due(gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    // While the page is in full screen, it is asked for signs of life.
    void watch_page(bool on);
    static gboolean on_heartbeat(gpointer self);
    static void on_beat_answered(GObject* view, GAsyncResult* result, gpointer self);

    Shell& shell_;
    WindowConfig config_;
    GtkWidget* window_ = nullptr;
    GtkWidget* box_ = nullptr;
    GtkWidget* menu_bar_ = nullptr;
    WebKitWebView* view_ = nullptr;
    bool resizable_;          // what the page or the definition asked for
    bool keep_above_ = false;
    bool want_fullscreen_ = false;
    bool page_fullscreen_ = false;  // the page asked for full screen, simple or not
    bool simple_fullscreen_ = false;
    bool menu_visible_ = true;     // as the page last asked
    bool center_pending_ = false;  // asked for while full screen; done once it is left
    GdkRectangle normal_frame_{0, 0, 0, 0};  // the frame before full screen
    GdkRectangle normal_monitor_{0, 0, 0, 0};  // and its monitor then
    GdkPoint decoration_{0, 0};              // what the frame adds to the width and height
    GdkPoint client_decoration_{0, 0};       // what GTK's own title bar and shadow add (see pinned_size)
    GdkPoint home_{0, 0};                    // where the frame was last put
    int restores_left_ = 0;                  // see on_configure
    bool at_own_size_ = true;                // as the last configure event had it
    std::string page_uri_;
    guint unresponsive_timer_ = 0;
    guint reload_timer_ = 0;
    gulong fullscreen_after_paint_ = 0;  // full screen asked for with the next frame
    int reload_tries_ = 0;
    bool page_arrived_ = false;
    guint heartbeat_ = 0;
    gint64 beat_sent_ = 0;  // when the unanswered ask went out; 0 when none is out
    GCancellable* beats_ = nullptr;
    GdkWindowState state_ = GdkWindowState(0);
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

    int run();
    AppHandle handle() { return AppHandle(shared_from_this()); }

    const Definition& definition() const { return definition_; }
    WebKitWebContext* context() const { return context_; }
    const std::string& token() const { return token_; }
    void quit();

    static constexpr const char* kScheme = "quorvelin";

private:
    friend class Window;
    void serve(WebKitURISchemeRequest* request);
    void on_message(Window& window, WebKitWebView* sender, JSCValue* value);
    void page_event(PageEvent event);
    void answer(Window& window, long long id, const std::string& reply_json);
    std::variant<Json, std::string> perform_builtin(Window& window, std::string_view op,
                                                    const Json& args);
    WebKitUserContentManager* make_content_manager(Window& window);

    Definition definition_;
    CommandHandler commands_;
    SetupHook setup_;
    std::vector<MenuEventHandler> menu_events_;
    std::vector<PageEventHandler> page_events_;
    MainThread main_;
    std::string token_;
    WebKitWebContext* context_ = nullptr;
    std::vector<std::shared_ptr<Window>> windows_;
    std::atomic<long long> next_listener_{1};
};

}  // namespace shell::gtk
