#include "shell/gtk/shell.h"

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <string>
#include <utility>

#include "shell/page_surface.h"

namespace shell::gtk {
namespace {

// How many times a window is given its size back after full screen.
constexpr int RESTORE_TRIES = 5;

// A page in full screen (where it holds the input lock) is asked for a sign
// of life every second, and counts as hung once an ask has gone unanswered
// for four: about five seconds from the hang to the program being told, long
// enough to ride out a busy moment of a loaded machine, and well short of
// the ten seconds and more after which people reach for the power button.
// WebKit's own finding (it waits 3 s for an answer to an event it sent) is
// taken as well, with the same patience left over.
constexpr guint HEARTBEAT_MS = 1000;
constexpr gint64 UNANSWERED_LIMIT_US = 4 * G_USEC_PER_SEC;
constexpr guint UNRESPONSIVE_GRACE_MS = 2000;

// A page loaded anew after its web process went is given this long to
// arrive, this many times.
constexpr guint RELOAD_PATIENCE_S = 3;
constexpr int RELOAD_TRIES = 3;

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
    : shell_(shell), config_(std::move(config)), resizable_(config_.resizable) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    paint_window_in_page_colour(window_);
    gtk_window_set_title(GTK_WINDOW(window_), config_.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), config_.width, config_.height);
    gtk_window_set_decorated(GTK_WINDOW(window_), config_.decorated);
    apply_resizable();
    if (config_.centered) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    gtk_window_set_focus_on_map(GTK_WINDOW(window_), config_.focused);

    box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window_), box_);

    make_view();

    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state_event), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect_after(window_, "size-allocate", G_CALLBACK(on_size_allocate), this);
    // GTK centres the window's inner area before the window manager has
    // framed it; once framed, the whole frame is centred instead.
    if (config_.centered) g_signal_connect(window_, "map-event", G_CALLBACK(on_first_map), this);
    g_signal_connect(window_, "map-event", G_CALLBACK(on_map), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer shell) {
                         static_cast<Shell*>(shell)->quit();
                     }),
                     &shell_);
    gtk_widget_show_all(box_);
    gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void Window::show() {
    if (config_.visible) gtk_widget_show(window_);
    if (config_.visible && config_.focused) gtk_window_present(GTK_WINDOW(window_));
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
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(view_, "notify::is-web-process-responsive", G_CALLBACK(on_responsiveness), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    gtk_box_pack_end(GTK_BOX(box_), GTK_WIDGET(view_), TRUE, TRUE, 0);
}

Window::~Window() {
    watch_page(false);
    if (unresponsive_timer_) g_source_remove(unresponsive_timer_);
    if (reload_timer_) g_source_remove(reload_timer_);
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
    page_uri_ = uri;
    webkit_web_view_load_uri(view_, uri.c_str());
}

// The page is gone with its web process, and whatever it had arranged for
// itself with it: the program is told first, so that nothing it held for the
// page outlasts it, then the window is put back as a new page expects it and
// the page is loaded again.
void Window::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
    auto* window = static_cast<Window*>(self);
    if (window->unresponsive_timer_) g_source_remove(std::exchange(window->unresponsive_timer_, 0));
    window->watch_page(false);
    window->shell_.page_event(PageEvent::Gone);
    window->return_to_normal();
    window->load_again(RELOAD_TRIES);
}

// Loads the page anew and makes sure it arrives: a load asked for right
// after the web process went may come to nothing, and then the window would
// stay blank.
void Window::load_again(int tries) {
    if (reload_timer_) g_source_remove(std::exchange(reload_timer_, 0));
    page_arrived_ = false;
    load(page_uri_);
    if (tries <= 1) return;
    reload_tries_ = tries - 1;
    reload_timer_ = g_timeout_add_seconds(RELOAD_PATIENCE_S, on_reload_due, this);
}

gboolean Window::on_reload_due(gpointer self) {
    auto* window = static_cast<Window*>(self);
    window->reload_timer_ = 0;
    if (!window->page_arrived_) window->load_again(window->reload_tries_);
    return G_SOURCE_REMOVE;
}

void Window::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    static_cast<Window*>(self)->page_arrived_ = true;
    gtk_widget_queue_draw(GTK_WIDGET(view));
}

void Window::on_responsiveness(WebKitWebView* view, GParamSpec*, gpointer self) {
    auto* window = static_cast<Window*>(self);
    if (webkit_web_view_get_is_web_process_responsive(view)) {
        if (window->unresponsive_timer_) g_source_remove(std::exchange(window->unresponsive_timer_, 0));
    } else if (!window->unresponsive_timer_) {
        window->unresponsive_timer_ = g_timeout_add(UNRESPONSIVE_GRACE_MS, on_unresponsive_too_long, window);
    }
}

// The page may yet come back; until then the window is given back to the
// desktop, and the page finds out what happened when it answers again.
gboolean Window::on_unresponsive_too_long(gpointer self) {
    auto* window = static_cast<Window*>(self);
    window->unresponsive_timer_ = 0;
    window->page_hung();
    return G_SOURCE_REMOVE;
}

void Window::page_hung() {
    if (unresponsive_timer_) g_source_remove(std::exchange(unresponsive_timer_, 0));
    shell_.page_event(PageEvent::Unresponsive);
    return_to_normal();
}

void Window::watch_page(bool on) {
    if (on && !heartbeat_) {
        beats_ = g_cancellable_new();
        beat_sent_ = 0;
        heartbeat_ = g_timeout_add(HEARTBEAT_MS, on_heartbeat, this);
    } else if (!on && heartbeat_) {
        g_source_remove(std::exchange(heartbeat_, 0));
        g_cancellable_cancel(beats_);
        g_clear_object(&beats_);
    }
}

gboolean Window::on_heartbeat(gpointer self) {
    auto* window = static_cast<Window*>(self);
    if (window->beat_sent_ == 0) {
        window->beat_sent_ = g_get_monotonic_time();
        webkit_web_view_evaluate_javascript(window->view_, "0", -1, nullptr, nullptr, window->beats_, on_beat_answered,
                                            window);
    } else if (g_get_monotonic_time() - window->beat_sent_ > UNANSWERED_LIMIT_US) {
        window->page_hung();  // which ends the watch, and this source with it
    }
    return G_SOURCE_CONTINUE;
}

void Window::on_beat_answered(GObject* view, GAsyncResult* result, gpointer self) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value) g_object_unref(value);
    // Cancelled: the watch is over, and the window may be gone.
    const bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (error) g_error_free(error);
    if (!cancelled) static_cast<Window*>(self)->beat_sent_ = 0;
}

void Window::return_to_normal() {
    const bool was_fullscreen = in_or_near_fullscreen();
    page_fullscreen_ = false;
    watch_page(false);
    if (simple_fullscreen_)
        set_simple_fullscreen(false);
    else if (was_fullscreen)
        set_fullscreen(false);
    if (std::exchange(keep_above_, false)) gtk_window_set_keep_above(GTK_WINDOW(window_), FALSE);
    set_menu_visible(true);
    if (was_fullscreen) center();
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
    show_menu_bar();
}

// While the window manager is taking the window into or out of full screen,
// GTK would ask for the new bar's room at the window's old size, and the
// window manager would carry that size over once it is done; the change
// waits for its answer.
void Window::set_menu_visible(bool visible) {
    menu_visible_ = visible;
    if (!changing_fullscreen()) show_menu_bar();
}

void Window::show_menu_bar() {
    if (!menu_bar_) return;
    gtk_widget_set_visible(menu_bar_, menu_visible_);
    // A window of fixed size grows and shrinks by the bar; the page keeps its area.
    apply_resizable();
}

void Window::execute_editing_command(const char* command) {
    webkit_web_view_execute_editing_command(view_, command);
}

gboolean Window::on_state_event(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    auto* window = static_cast<Window*>(self);
    window->state_ = event->new_window_state;
    if (event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) {
        // The window manager has the last word, also when it acted alone.
        window->want_fullscreen_ = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
        window->fullscreen_settled(true);
    }
    return FALSE;
}

// Leaving full screen, GTK may ask for the full-screen size and place before
// the window manager has answered, and the window manager grants that after
// it has restored the window. A window the user may not resize is given its
// own size and place back, RESTORE_TRIES times at most.
gboolean Window::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
    static_cast<Window*>(self)->restore_own_size(event->width, event->height);
    return FALSE;
}

// `width` and `height` are the window's whole size, client-side decorations
// included.
void Window::restore_own_size(int width, int height) {
    const GdkRectangle own = own_size();
    const GdkRectangle pinned = pinned_size();
    at_own_size_ = width == pinned.width && height == pinned.height;
    if (center_pending_ && at_own_size_ && !in_or_near_fullscreen()) {
        center_pending_ = false;
        center();
    }
    if (restores_left_ > 0 && !resizable_ && !in_or_near_fullscreen() && !at_own_size_) {
        --restores_left_;
        gtk_window_resize(GTK_WINDOW(window_), own.width, own.height);
        gtk_window_move(GTK_WINDOW(window_), home_.x, home_.y);
        // GTK sends nothing when it asked for this size and place before,
        // though the window manager has given another since: asked directly.
        if (GdkWindow* gdk = gtk_widget_get_window(window_))
            gdk_window_move_resize(gdk, home_.x, home_.y, pinned.width, pinned.height);
    }
}

// The page's area is the size the definition gives; the menu bar, while it
// shows, is added to it.
GdkRectangle Window::own_size() const {
    GdkRectangle size{0, 0, config_.width, config_.height};
    if (menu_bar_ && gtk_widget_get_visible(menu_bar_)) {
        int minimum = 0, natural = 0;
        gtk_widget_get_preferred_height(menu_bar_, &minimum, &natural);
        size.height += natural;
    }
    return size;
}

// The size the window is pinned at. Where GTK draws the title bar and the
// window's shadow itself (client-side decorations: GNOME's way, and every
// GTK 3 window under a Wayland compositor that offers GTK no decorations of
// its own), they lie inside the window, and the window's size hints count
// them: the page keeps its own size only if they are added. (The window's
// default size and gtk_window_resize count without them.)
GdkRectangle Window::pinned_size() const {
    GdkRectangle size = own_size();
    size.width += client_decoration_.x;
    size.height += client_decoration_.y;
    return size;
}

void Window::on_size_allocate(GtkWidget*, GdkRectangle*, gpointer self) {
    static_cast<Window*>(self)->measure_client_decorations();
}

// What GTK's decorations take, measured as the window's size less its
// content's, where the window shows them in full: not in full screen (no
// title bar, no shadow), not maximised or tiled (no shadow).
void Window::measure_client_decorations() {
    if (in_or_near_fullscreen() ||
        (state_ & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_TILED | GDK_WINDOW_STATE_FULLSCREEN)))
        return;
    GtkAllocation outer, inner;
    gtk_widget_get_allocation(window_, &outer);
    gtk_widget_get_allocation(box_, &inner);
    const GdkPoint measured{outer.width - inner.width, outer.height - inner.height};
    if (measured.x < 0 || measured.y < 0 ||
        (measured.x == client_decoration_.x && measured.y == client_decoration_.y))
        return;
    client_decoration_ = measured;
    if (!resizable_) apply_resizable();
}

// A window hidden by someone else and shown again (the window manager forgets
// a withdrawn window's state) comes back as the page left it.
gboolean Window::on_map(GtkWidget*, GdkEvent*, gpointer self) {
    auto* window = static_cast<Window*>(self);
    if (window->keep_above_) gtk_window_set_keep_above(GTK_WINDOW(window->window_), TRUE);
    if (window->page_fullscreen_ && !(window->state_ & GDK_WINDOW_STATE_FULLSCREEN)) window->set_fullscreen(true);
    return FALSE;
}

gboolean Window::on_first_map(GtkWidget* widget, GdkEvent*, gpointer self) {
    g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(on_first_map), self);
    static_cast<Window*>(self)->center();
    return FALSE;
}

// Full screen, or asked into it or out of it and the window manager has not
// yet answered.
bool Window::in_or_near_fullscreen() const {
    return want_fullscreen_ || (state_ & GDK_WINDOW_STATE_FULLSCREEN);
}

bool Window::changing_fullscreen() const {
    return want_fullscreen_ != bool(state_ & GDK_WINDOW_STATE_FULLSCREEN);
}

// A window the user may not resize is pinned at its own size by explicit
// size hints. (GTK would pin a window it is told is not resizable at its
// content's natural size, and a web view's natural size is the laid-out
// page's: the full screen's, after a page that was full screen.)
void Window::apply_resizable() {
    GtkWindow* window = GTK_WINDOW(window_);
    if (resizable_ || in_or_near_fullscreen()) {
        gtk_window_set_geometry_hints(window, nullptr, nullptr, GdkWindowHints(0));
        // GTK hands its hints down when it next lays the window out, which
        // can be after the compositor's answer to full screen; and GDK on
        // Wayland holds that answer's size to the hints it has then: a
        // window still pinned would stay small in a full-screen frame.
        if (GdkWindow* gdk = gtk_widget_get_window(window_); gdk && on_wayland()) {
            GdkGeometry none{};
            gdk_window_set_geometry_hints(gdk, &none, GdkWindowHints(0));
        }
        return;
    }
    const GdkRectangle own = own_size(), size = pinned_size();
    GdkGeometry pinned{};
    pinned.min_width = pinned.max_width = size.width;
    pinned.min_height = pinned.max_height = size.height;
    gtk_window_set_geometry_hints(window, nullptr, &pinned, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    gtk_window_resize(window, own.width, own.height);
}

void Window::set_fullscreen(bool on) {
    if (on && !in_or_near_fullscreen()) {
        // Without its frame by now if it goes simple full screen: measured
        // before that.
        if (!simple_fullscreen_) remember_normal_frame();
        restores_left_ = 0;
    }
    want_fullscreen_ = on;
    apply_resizable();
    if (on)
        fullscreen_once_unpinned();
    else if (!has_window_manager() && gtk_widget_get_mapped(window_))
        unfullscreen_unmanaged();
    else
        gtk_window_unfullscreen(GTK_WINDOW(window_));
    // Asked for the state the window is in: no answer will come.
    if (!changing_fullscreen()) fullscreen_settled(false);
}

// A Wayland compositor takes a window's size limits with its next frame, and
// some (GNOME's) give a window that asks for full screen before that the
// size its old limits allow: a window pinned at its own size would be full
// screen in name only, small in a corner. Such a window asks once a frame
// without the pin has gone out.
void Window::fullscreen_once_unpinned() {
    GdkWindow* gdk = gtk_widget_get_window(window_);
    GdkFrameClock* clock = gdk && on_wayland() ? gdk_window_get_frame_clock(gdk) : nullptr;
    if (clock && !resizable_ && gtk_widget_get_mapped(window_)) {
        if (!fullscreen_after_paint_)
            fullscreen_after_paint_ = g_signal_connect(clock, "after-paint", G_CALLBACK(on_unpinned_frame), this);
        gtk_widget_queue_draw(window_);
        return;
    }
    gtk_window_fullscreen(GTK_WINDOW(window_));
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

// The window manager died while the window was full screen: nobody answers
// the request to leave, the window would stay over the whole screen, and a
// window manager that starts later would find it still marked full screen
// and above the others. A withdrawn window's state is the client's own to
// set, and GTK writes it afresh when it maps the window again: so the window
// is withdrawn, taken out of full screen, and shown again.
void Window::unfullscreen_unmanaged() {
    gtk_widget_hide(window_);
    gtk_window_unfullscreen(GTK_WINDOW(window_));
    gtk_widget_show(window_);
}

// Connected after GDK's own handler, which has sent the frame by now.
void Window::on_unpinned_frame(GdkFrameClock* clock, gpointer self) {
    auto* window = static_cast<Window*>(self);
    g_signal_handler_disconnect(clock, std::exchange(window->fullscreen_after_paint_, 0));
    if (window->want_fullscreen_) gtk_window_fullscreen(GTK_WINDOW(window->window_));
}

// A window the user may not resize has its size pinned by its hints, which
// would keep it from filling the screen; the pin returns once full screen has
// been left. What waited for the window manager is done now.
void Window::fullscreen_settled(bool answered) {
    apply_resizable();
    show_menu_bar();
    if (in_or_near_fullscreen()) return;
    // Just out of full screen, the window may not have its size back yet: it
    // goes by the frame it had before.
    const bool left = answered && normal_frame_.width > 0;
    if (left) {
        home_ = {normal_frame_.x, normal_frame_.y};
        // The screen changed while the window filled it (resized, or monitors
        // came or went): the place it had may lie off the screen now, and it
        // is centred on its monitor as it is, by the frame it had before (the
        // size it is going back to, menu bar included, which may come back
        // only after this).
        const GdkRectangle now = monitor_geometry();
        if (!gdk_rectangle_equal(&now, &normal_monitor_)) center_in_workarea(normal_frame_);
        restores_left_ = RESTORE_TRIES;
        // On Wayland the size may have come before the news of leaving full
        // screen (the compositor's answer carries both, and GTK reports the
        // size first): no later configure would set it right.
        if (on_wayland()) {
            int width = 0, height = 0;
            gtk_window_get_size(GTK_WINDOW(window_), &width, &height);  // without client-side decorations
            restore_own_size(width + client_decoration_.x, height + client_decoration_.y);
        }
    }
    // A window of fixed size is centred once it has its size back (see center).
    if (center_pending_ && (resizable_ || !left)) {
        center_pending_ = false;
        center_in_workarea(left ? normal_frame_ : frame_size());
    }
}

// Full screen without the window manager's frame, and back with it.
void Window::set_simple_fullscreen(bool on) {
    if (on == simple_fullscreen_) return;
    simple_fullscreen_ = on;
    if (on) {
        if (!in_or_near_fullscreen()) remember_normal_frame();
        gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
        set_fullscreen(true);
    } else {
        set_fullscreen(false);
        gtk_window_set_decorated(GTK_WINDOW(window_), config_.decorated);
    }
}

// A window still full screen would be placed by its full-screen size, and the
// move would carry that size over once the window manager restores the
// window; so the centring waits until full screen has been left.
//
// A window of fixed size is placed by the size it is pinned at, which it may
// not have yet (the menu bar came in after it was first shown), with the
// frame the window manager puts around it. Just out of full screen, that
// frame is the one it had before: the window manager gives the frame back
// some time after the window, and a frame measured meanwhile can be a full-
// screen one, or none. And the window is still being given its size back:
// the centring waits until it has it (on_configure).
void Window::center() {
    if (in_or_near_fullscreen() || (restores_left_ > 0 && !at_own_size_)) {
        center_pending_ = true;
        return;
    }
    GdkRectangle frame = frame_size();
    if (!resizable_) {
        if (normal_frame_.width == 0) remember_normal_frame();
        const GdkRectangle own = own_size();
        frame.width = own.width + decoration_.x;
        frame.height = own.height + decoration_.y;
    }
    center_in_workarea(frame);
}

// The frame of a window that is not full screen, and what the window
// manager's frame adds to the window's size. Both the frame and the size are
// asked of the X server here, not taken from what GTK last heard, so that
// they are of the same moment.
void Window::remember_normal_frame() {
    normal_frame_ = frame_size();
    normal_monitor_ = monitor_geometry();
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (!gdk) return;
    int width = 0, height = 0;
    gdk_window_get_geometry(gdk, nullptr, nullptr, &width, &height);
    decoration_ = {normal_frame_.width - width, normal_frame_.height - height};
}

// The outer size of the window with the window manager's frame.
GdkRectangle Window::frame_size() const {
    GdkRectangle frame{0, 0, 0, 0};
    if (GdkWindow* gdk = gtk_widget_get_window(window_))
        gdk_window_get_frame_extents(gdk, &frame);
    else
        gtk_window_get_size(GTK_WINDOW(window_), &frame.width, &frame.height);
    return frame;
}

// The monitor the window is on, as it is now.
GdkRectangle Window::monitor_geometry() const {
    GdkRectangle area{0, 0, 0, 0};
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(gtk_widget_get_display(window_), gdk) : nullptr)
        gdk_monitor_get_geometry(monitor, &area);
    return area;
}

void Window::center_in_workarea(GdkRectangle frame) {
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkWindow* gdk = gtk_widget_get_window(window_);
    GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    home_ = {area.x + (area.width - frame.width) / 2, area.y + (area.height - frame.height) / 2};
    gtk_window_move(GTK_WINDOW(window_), home_.x, home_.y);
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
            page_fullscreen_ = on;
            watch_page(on);
            set_fullscreen(on);
        });
    if (op == "window:set_simple_fullscreen")
        return with_bool([&](bool on) {
            page_fullscreen_ = on;
            watch_page(on);
            set_simple_fullscreen(on);
        });
    if (op == "window:set_resizable")
        return with_bool([&](bool on) {
            resizable_ = on;
            apply_resizable();
        });
    if (op == "window:center") {
        center();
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
    if (op == "window:is_fullscreen") return Json(bool(state_ & GDK_WINDOW_STATE_FULLSCREEN));
    if (op == "window:is_maximized") return Json(bool(gtk_window_is_maximized(w)));
    if (op == "window:is_minimized") return Json(bool(state_ & GDK_WINDOW_STATE_ICONIFIED));
    if (op == "window:is_resizable") return Json(resizable_);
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
