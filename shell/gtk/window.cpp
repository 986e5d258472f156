#include "shell/gtk/shell.h"

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <string>
#include <utility>

#include "shell/gtk/page_life.h"
#include "shell/page_surface.h"

namespace shell::gtk {
namespace {

// Navigation stays on the application's own pages; everything else, and any
// request for a new window, is refused.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (uri && g_str_has_prefix(uri, "quorvelin://"))
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
    default:
        return FALSE;
    }
}

GtkWidget* refuse_new_window(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The page's surface colour (from its stylesheet), for what shows of the
// window before the page has painted.
const GdkRGBA& page_surface() {
    static const GdkRGBA colour = [] {
        GdkRGBA c{0, 0, 0, 1};
        const std::string text(page_surface_colour());
        if (!gdk_rgba_parse(&c, text.c_str())) c = GdkRGBA{0, 0, 0, 1};
        return c;
    }();
    return colour;
}

// Paints the window in the page's colour from its first frame: its own
// background in GTK, and the X window's background, which the X server fills
// in on mapping before GTK has drawn anything. Not the background of a window
// whose decorations GTK draws itself: that window holds its shadow too, which
// would be filled with the colour as well.
void paint_window_in_page_colour(GtkWidget* window) {
    GtkCssProvider* css = gtk_css_provider_new();
    const std::string rule = "window { background-color: " + std::string(page_surface_colour()) + "; }";
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    // A provider on the window's own style context reaches the window only,
    // not the menu bar inside it.
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    g_signal_connect_after(window, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                               if (gtk_style_context_has_class(gtk_widget_get_style_context(widget), "csd")) return;
                               G_GNUC_BEGIN_IGNORE_DEPRECATIONS
                               if (GdkWindow* gdk = gtk_widget_get_window(widget))
                                   gdk_window_set_background_rgba(gdk, &page_surface());
                               G_GNUC_END_IGNORE_DEPRECATIONS
                           }),
                           nullptr);
}

// The page draws with the CPU: GL under WebKit costs the web process tens of
// megabytes (and its start some hundreds of milliseconds) for a page whose
// animations are a fill and a fade. It also keeps the page's way back after
// its web process died: with WebKit's compositing, the view loaded the page
// anew but stayed blank about one time in six on a busy machine.
void draw_without_gl(WebKitSettings* settings) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

GeometryConfig geometry_config(const WindowConfig& config) {
    return {{config.width, config.height}, config.resizable, config.decorated};
}

Json size_json(int width, int height) { return Json{{"width", width}, {"height", height}}; }
Json position_json(int x, int y) { return Json{{"x", x}, {"y", y}}; }

std::variant<bool, std::string> bool_arg(const Json& args, std::string_view op) {
    auto it = args.find("value");
    if (it == args.end() || !it->is_boolean())
        return "invalid args `value` for " + std::string(op) + ": expected a boolean";
    return it->get<bool>();
}

}  // namespace

Window::Window(Shell& shell, WindowConfig config)
    : shell_(shell),
      config_(std::move(config)),
      geometry_(*this, geometry_config(config_)),
      trace_(*this, geometry_config(config_)) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    paint_window_in_page_colour(window_);
    gtk_window_set_title(GTK_WINDOW(window_), config_.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), config_.width, config_.height);
    gtk_window_set_decorated(GTK_WINDOW(window_), config_.decorated);
    trace_.event("page resizable", config_.resizable);
    geometry_.set_resizable(config_.resizable);
    if (config_.centered) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    gtk_window_set_focus_on_map(GTK_WINDOW(window_), config_.focused);

    box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window_), box_);

    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state_event), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect_after(window_, "size-allocate", G_CALLBACK(on_size_allocate), this);
    if (config_.centered) g_signal_connect(window_, "map-event", G_CALLBACK(on_first_map), this);
    g_signal_connect(window_, "map-event", G_CALLBACK(on_map), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer shell) {
                         static_cast<Shell*>(shell)->quit();
                     }),
                     &shell_);
    gtk_widget_show(box_);
}

// The X server fills the window with its background, the page's colour, as
// it maps it: the request goes out now, not after the web view has been
// built and its web process started, which takes longer than the rest of the
// window together.
void Window::show() {
    if (config_.visible) gtk_widget_show(window_);
    if (config_.visible && config_.focused) gtk_window_present(GTK_WINDOW(window_));
    gdk_display_flush(gtk_widget_get_display(window_));
}

void Window::make_view() {
    WebKitUserContentManager* manager = shell_.make_content_manager(*this);
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell_.context(),
                                         "user-content-manager", manager, nullptr));
    g_object_unref(manager);
    // Until the page has painted, the view shows this instead of white.
    webkit_web_view_set_background_color(view_, &page_surface());
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    draw_without_gl(settings);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(decide_policy), nullptr);
    g_signal_connect(view_, "create", G_CALLBACK(refuse_new_window), nullptr);
    life_.emplace(view_, [this](PageEvent event) { page_lost(event); });
    gtk_box_pack_end(GTK_BOX(box_), GTK_WIDGET(view_), TRUE, TRUE, 0);
    gtk_widget_show(GTK_WIDGET(view_));
    gtk_widget_grab_focus(GTK_WIDGET(view_));
}

Window::~Window() {
    life_.reset();
    if (fullscreen_after_paint_ && window_)
        g_signal_handler_disconnect(gdk_window_get_frame_clock(gtk_widget_get_window(window_)), fullscreen_after_paint_);
    if (view_) g_signal_handlers_disconnect_by_data(view_, this);
    if (window_) {
        g_signal_handlers_disconnect_by_data(window_, &shell_);
        g_signal_handlers_disconnect_by_data(window_, this);
        gtk_widget_destroy(window_);
    }
}

void Window::load(const std::string& uri) {
    if (!view_) make_view();
    life_->load(uri);
}

// The page's life is watched beside the window: a page gone or hung gives
// the desktop back first, then the window is put back as a new page expects it.
void Window::page_lost(PageEvent event) {
    shell_.page_event(event);
    return_to_normal();
}

void Window::return_to_normal() {
    life_->watch(false);
    trace_.event("page leave");
    const bool was_fullscreen = geometry_.leave_fullscreen();
    if (std::exchange(keep_above_, false)) gtk_window_set_keep_above(GTK_WINDOW(window_), FALSE);
    set_menu_visible(true);
    if (!was_fullscreen) return;
    trace_.event("page center");
    geometry_.center();
}

void Window::install_menu_bar(GtkWidget* menu_bar) {
    if (menu_bar_) gtk_widget_destroy(menu_bar_);  // the menu it replaces goes with it
    menu_bar_ = menu_bar;
    // The theme leaves a menu bar see-through, over the window's background,
    // which is the page's colour here: it keeps the theme's own.
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "menubar { background-color: @theme_bg_color; }", -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(menu_bar_), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    gtk_box_pack_start(GTK_BOX(box_), menu_bar_, FALSE, FALSE, 0);
    gtk_widget_show_all(menu_bar_);
    trace_.event("menu-installed");
    geometry_.menu_bar_installed();
}

void Window::set_menu_visible(bool visible) {
    trace_.event("page menu", visible);
    geometry_.set_menu_visible(visible);
}

void Window::execute_editing_command(const char* command) {
    webkit_web_view_execute_editing_command(view_, command);
}

// What the window manager reports goes to the geometry.

gboolean Window::on_state_event(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    auto* window = static_cast<Window*>(self);
    const GdkWindowState s = event->new_window_state;
    const WindowState state{bool(s & GDK_WINDOW_STATE_FULLSCREEN), bool(s & GDK_WINDOW_STATE_MAXIMIZED),
                            bool(s & GDK_WINDOW_STATE_TILED), bool(s & GDK_WINDOW_STATE_ICONIFIED)};
    const bool fullscreen_changed = event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN;
    window->trace_.state(state, fullscreen_changed);
    window->geometry_.state_changed(state, fullscreen_changed);
    return FALSE;
}

gboolean Window::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
    auto* window = static_cast<Window*>(self);
    window->trace_.event("configure", event->width, event->height);
    window->geometry_.configured({event->width, event->height});
    return FALSE;
}

void Window::on_size_allocate(GtkWidget*, GdkRectangle*, gpointer self) {
    auto* window = static_cast<Window*>(self);
    GtkAllocation outer, inner;
    gtk_widget_get_allocation(window->window_, &outer);
    gtk_widget_get_allocation(window->box_, &inner);
    window->trace_.event("allocate", outer.width, outer.height, inner.width, inner.height);
    window->geometry_.allocated({outer.width, outer.height}, {inner.width, inner.height});
}

gboolean Window::on_map(GtkWidget*, GdkEvent*, gpointer self) {
    auto* window = static_cast<Window*>(self);
    if (window->keep_above_) gtk_window_set_keep_above(GTK_WINDOW(window->window_), TRUE);
    window->trace_.event("map");
    window->geometry_.mapped();
    return FALSE;
}

// GTK centres the window's inner area before the window manager has framed
// it; once framed, the whole frame is centred instead.
gboolean Window::on_first_map(GtkWidget* widget, GdkEvent*, gpointer self) {
    g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(on_first_map), self);
    auto* window = static_cast<Window*>(self);
    window->trace_.event("page center");
    window->geometry_.center();
    return FALSE;
}

// Connected after GDK's own handler, which has sent the frame by now.
void Window::on_unpinned_frame(GdkFrameClock* clock, gpointer self) {
    auto* window = static_cast<Window*>(self);
    g_signal_handler_disconnect(clock, std::exchange(window->fullscreen_after_paint_, 0));
    window->trace_.event("frame-sent");
    window->geometry_.frame_sent();
}

// The desktop as the geometry asks after it.

Rect Window::frame() const {
    GdkRectangle frame{0, 0, 0, 0};
    if (GdkWindow* gdk = gtk_widget_get_window(window_))
        gdk_window_get_frame_extents(gdk, &frame);
    else
        gtk_window_get_size(GTK_WINDOW(window_), &frame.width, &frame.height);
    return {frame.x, frame.y, frame.width, frame.height};
}

std::optional<Size> Window::server_size() const {
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (!gdk) return std::nullopt;
    Size size;
    gdk_window_get_geometry(gdk, nullptr, nullptr, &size.width, &size.height);
    return size;
}

Size Window::size() const {
    Size size;
    gtk_window_get_size(GTK_WINDOW(window_), &size.width, &size.height);
    return size;
}

GdkMonitor* Window::monitor_of_window() const {
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkWindow* gdk = gtk_widget_get_window(window_);
    return gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
}

Rect Window::monitor() const {
    GdkRectangle area{0, 0, 0, 0};
    if (GdkMonitor* monitor = monitor_of_window()) gdk_monitor_get_geometry(monitor, &area);
    return {area.x, area.y, area.width, area.height};
}

std::optional<Rect> Window::workarea() const {
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkMonitor* monitor = monitor_of_window();
    if (!monitor && !gtk_widget_get_window(window_)) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::nullopt;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    return Rect{area.x, area.y, area.width, area.height};
}

int Window::menu_bar_height() const {
    if (!menu_bar_ || !gtk_widget_get_visible(menu_bar_)) return 0;
    int minimum = 0, natural = 0;
    gtk_widget_get_preferred_height(menu_bar_, &minimum, &natural);
    return natural;
}

bool Window::on_wayland() const {
#ifdef GDK_WINDOWING_WAYLAND
    return GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(window_));
#else
    return false;
#endif
}

// On X11, whether a window manager is there to act on the window's state:
// GDK notices one that has gone.
bool Window::has_window_manager() const {
#ifdef GDK_WINDOWING_X11
    GdkScreen* screen = gtk_widget_get_screen(window_);
    if (GDK_IS_X11_SCREEN(screen))
        return gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_WM_STATE_FULLSCREEN"));
#endif
    return true;
}

bool Window::realized() const { return gtk_widget_get_window(window_) != nullptr; }
bool Window::mapped() const { return gtk_widget_get_mapped(window_); }

// The geometry's orders, carried out.

void Window::pin(Size pinned, Size own) {
    trace_.order("pin", pinned.width, pinned.height, own.width, own.height);
    GdkGeometry hints{};
    hints.min_width = hints.max_width = pinned.width;
    hints.min_height = hints.max_height = pinned.height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints,
                                  GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    gtk_window_resize(GTK_WINDOW(window_), own.width, own.height);
}

void Window::unpin() {
    trace_.order("unpin");
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, nullptr, GdkWindowHints(0));
    // GTK hands its hints down when it next lays the window out, which can be
    // after the compositor's answer to full screen; and GDK on Wayland holds
    // that answer's size to the hints it has then: a window still pinned
    // would stay small in a full-screen frame.
    if (GdkWindow* gdk = gtk_widget_get_window(window_); gdk && on_wayland()) {
        GdkGeometry none{};
        gdk_window_set_geometry_hints(gdk, &none, GdkWindowHints(0));
    }
}

void Window::move(Point at) {
    trace_.order("move", at.x, at.y);
    gtk_window_move(GTK_WINDOW(window_), at.x, at.y);
}

void Window::move_resize(Point at, Size own, Size pinned) {
    trace_.order("move-resize", at.x, at.y, own.width, own.height);
    gtk_window_resize(GTK_WINDOW(window_), own.width, own.height);
    gtk_window_move(GTK_WINDOW(window_), at.x, at.y);
    if (GdkWindow* gdk = gtk_widget_get_window(window_))
        gdk_window_move_resize(gdk, at.x, at.y, pinned.width, pinned.height);
}

void Window::fullscreen() {
    trace_.order("fullscreen");
    gtk_window_fullscreen(GTK_WINDOW(window_));
}

void Window::fullscreen_after_next_frame() {
    trace_.order("fullscreen-after-frame");
    GdkFrameClock* clock = gdk_window_get_frame_clock(gtk_widget_get_window(window_));
    if (!fullscreen_after_paint_)
        fullscreen_after_paint_ = g_signal_connect(clock, "after-paint", G_CALLBACK(on_unpinned_frame), this);
    gtk_widget_queue_draw(window_);
}

void Window::unfullscreen() {
    trace_.order("unfullscreen");
    gtk_window_unfullscreen(GTK_WINDOW(window_));
}

// The window manager died while the window was full screen: nobody answers
// the request to leave, the window would stay over the whole screen, and a
// window manager that starts later would find it still marked full screen
// and above the others. A withdrawn window's state is the client's own to
// set, and GTK writes it afresh when it maps the window again: so the window
// is withdrawn, taken out of full screen, and shown again.
void Window::unfullscreen_unmanaged() {
    trace_.order("unfullscreen-unmanaged");
    gtk_widget_hide(window_);
    gtk_window_unfullscreen(GTK_WINDOW(window_));
    gtk_widget_show(window_);
}

void Window::set_decorated(bool on) {
    trace_.order("decorated", on);
    gtk_window_set_decorated(GTK_WINDOW(window_), on);
}

void Window::show_menu_bar(bool visible) {
    trace_.order("menu-bar", visible);
    gtk_widget_set_visible(menu_bar_, visible);
}

std::variant<Json, std::string> Window::perform(std::string_view op, const Json& args) {
    GtkWindow* w = GTK_WINDOW(window_);
    GdkWindow* gdk = gtk_widget_get_window(window_);
    const int scale = gtk_widget_get_scale_factor(window_);

    auto with_bool = [&](auto&& apply) -> std::variant<Json, std::string> {
        auto value = bool_arg(args, op);
        if (auto* error = std::get_if<std::string>(&value)) return *error;
        apply(std::get<bool>(value));
        return Json(nullptr);
    };

    if (op == "window:set_always_on_top")
        return with_bool([&](bool on) {
            keep_above_ = on;
            gtk_window_set_keep_above(w, on);
        });
    if (op == "window:set_fullscreen")
        return with_bool([&](bool on) {
            life_->watch(on);
            trace_.event("page fullscreen", on);
            geometry_.set_fullscreen(on);
        });
    if (op == "window:set_simple_fullscreen")
        return with_bool([&](bool on) {
            life_->watch(on);
            trace_.event("page simple", on);
            geometry_.set_simple_fullscreen(on);
        });
    if (op == "window:set_resizable")
        return with_bool([&](bool on) {
            trace_.event("page resizable", on);
            geometry_.set_resizable(on);
        });
    if (op == "window:center") {
        trace_.event("page center");
        geometry_.center();
        return Json(nullptr);
    }
    if (op == "window:toggle_maximize") {
        if (gtk_window_is_maximized(w))
            gtk_window_unmaximize(w);
        else
            gtk_window_maximize(w);
        return Json(nullptr);
    }
    if (op == "window:inner_size") {
        int width, height;
        gtk_window_get_size(w, &width, &height);
        return size_json(width * scale, height * scale);
    }
    if (op == "window:outer_size" || op == "window:outer_position") {
        GdkRectangle frame{0, 0, 0, 0};
        if (gdk) gdk_window_get_frame_extents(gdk, &frame);
        return op == "window:outer_size" ? size_json(frame.width * scale, frame.height * scale)
                                         : position_json(frame.x * scale, frame.y * scale);
    }
    if (op == "window:inner_position") {
        int x = 0, y = 0;
        if (gdk) gdk_window_get_origin(gdk, &x, &y);
        return position_json(x * scale, y * scale);
    }
    if (op == "window:scale_factor") return Json(scale);
    if (op == "window:title") return Json(gtk_window_get_title(w) ? gtk_window_get_title(w) : "");
    if (op == "window:theme") {
        gboolean dark = FALSE;
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
        return Json(dark ? "dark" : "light");
    }
    if (op == "window:is_always_on_top") return Json(keep_above_);
    if (op == "window:is_decorated") return Json(bool(gtk_window_get_decorated(w)));
    if (op == "window:is_focused") return Json(bool(gtk_window_is_active(w)));
    if (op == "window:is_fullscreen") return Json(geometry_.state().fullscreen);
    if (op == "window:is_maximized") return Json(bool(gtk_window_is_maximized(w)));
    if (op == "window:is_minimized") return Json(geometry_.state().iconified);
    if (op == "window:is_resizable") return Json(geometry_.resizable());
    if (op == "window:is_visible") return Json(bool(gtk_widget_get_visible(window_)));
    if (op == "window:is_closable" || op == "window:is_minimizable" || op == "window:is_maximizable" ||
        op == "window:is_enabled")
        return Json(true);
    if (op == "window:cursor_position") {
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
        int x = 0, y = 0;
        gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
        return position_json(x * scale, y * scale);
    }
    return "operation " + std::string(op) + " is not supported by this shell";
}

}  // namespace shell::gtk
