// The GTK 3 + WebKitGTK shell: windows, page serving, the bridge and events.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shell/app_handle.h"
#include "shell/builder.h"
#include "shell/command.h"
#include "shell/definition.h"
#include "shell/gtk/geometry_trace.h"
#include "shell/gtk/page_life.h"
#include "shell/gtk/window_geometry.h"
#include "shell/main_thread.h"

namespace shell::gtk {

class Shell;

// One top-level window with its web view and, once installed, its menu bar.
class Window : public WindowRef, private WindowDesktop {
public:
    Window(Shell& shell, WindowConfig config);
    ~Window() override;

    std::string label() const override { return config_.label; }
    void set_menu_visible(bool visible) override;

    // Shows the window as its definition asks, before it holds its web view:
    // what shows of it until the page paints is the page's colour anyway.
    void show();
    // Puts the web view in the window (the first time) and loads the page.
    void load(const std::string& uri);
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
    // The desktop as the geometry asks after it, and its orders carried out.
    Rect frame() const override;
    std::optional<Size> server_size() const override;
    Size size() const override;
    Rect monitor() const override;
    std::optional<Rect> workarea() const override;
    int menu_bar_height() const override;
    bool on_wayland() const override;
    bool has_window_manager() const override;
    bool realized() const override;
    bool mapped() const override;
    void pin(Size pinned, Size own) override;
    void unpin() override;
    void move(Point at) override;
    void move_resize(Point at, Size own, Size pinned) override;
    void fullscreen() override;
    void fullscreen_after_next_frame() override;
    void unfullscreen() override;
    void unfullscreen_unmanaged() override;
    void set_decorated(bool on) override;
    void show_menu_bar(bool visible) override;
    GdkMonitor* monitor_of_window() const;

    static void on_unpinned_frame(GdkFrameClock* clock, gpointer self);
    static void on_size_allocate(GtkWidget*, GdkRectangle*, gpointer self);
    static gboolean on_state_event(GtkWidget*, GdkEventWindowState*, gpointer self);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
    static gboolean on_first_map(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_map(GtkWidget*, GdkEvent*, gpointer self);
    void make_view();
    void page_lost(PageEvent event);

    Shell& shell_;
    WindowConfig config_;
    GtkWidget* window_ = nullptr;
    GtkWidget* box_ = nullptr;
    GtkWidget* menu_bar_ = nullptr;
    WebKitWebView* view_ = nullptr;
    bool keep_above_ = false;
    WindowGeometry geometry_;
    GeometryTrace trace_;
    gulong fullscreen_after_paint_ = 0;  // full screen asked for with the next frame
    std::optional<PageLife> life_;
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
