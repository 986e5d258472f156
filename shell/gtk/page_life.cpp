#include "shell/gtk/page_life.h"

#include <utility>

namespace shell::gtk {
namespace {

// A page in full screen (where it holds the input lock) is asked for a sign
// of life whenever input comes to it, and counts as hung once an ask has
// gone unanswered for four seconds: long enough to ride out a busy moment
// of a loaded machine, and well short of the ten seconds and more after
// which people reach for the power button. A page that nothing comes to is
// not asked: it keeps nobody from anything until someone wants out, which
// takes a press, and a locked machine that waits costs no wake-ups for it.
// Input comes as often as a cloth likes: asks go one at a time, and not
// again within a second of the last answer. WebKit's own finding (it waits
// 3 s for an answer to an event it sent) is taken as well, with the same
// patience left over.
constexpr guint UNANSWERED_LIMIT_MS = 4000;
constexpr gint64 ASK_AGAIN_AFTER_US = G_USEC_PER_SEC;
constexpr guint UNRESPONSIVE_GRACE_MS = 2000;

// A page loaded anew after its web process went is given this long to
// arrive, this many times.
constexpr guint RELOAD_PATIENCE_S = 3;
constexpr int RELOAD_TRIES = 3;

}  // namespace

PageLife::PageLife(WebKitWebView* view, std::function<void(PageEvent)> lost) : view_(view), lost_(std::move(lost)) {
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(view_, "notify::is-web-process-responsive", G_CALLBACK(on_responsiveness), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
}

PageLife::~PageLife() {
    watch(false);
    if (unresponsive_timer_) g_source_remove(unresponsive_timer_);
    if (reload_timer_) g_source_remove(reload_timer_);
    g_signal_handlers_disconnect_by_data(view_, this);
}

void PageLife::load(const std::string& uri) {
    uri_ = uri;
    webkit_web_view_load_uri(view_, uri.c_str());
}

// The page is gone with its web process, and whatever it had arranged for
// itself with it: the program is told first, so that nothing it held for the
// page outlasts it, then the page is loaded again.
void PageLife::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
    auto* life = static_cast<PageLife*>(self);
    if (life->unresponsive_timer_) g_source_remove(std::exchange(life->unresponsive_timer_, 0));
    life->watch(false);
    life->lost_(PageEvent::Gone);
    life->load_again(RELOAD_TRIES);
}

// Loads the page anew and makes sure it arrives: a load asked for right
// after the web process went may come to nothing, and then the window would
// stay blank.
void PageLife::load_again(int tries) {
    if (reload_timer_) g_source_remove(std::exchange(reload_timer_, 0));
    arrived_ = false;
    load(uri_);
    if (tries <= 1) return;
    reload_tries_ = tries - 1;
    reload_timer_ = g_timeout_add_seconds(RELOAD_PATIENCE_S, on_reload_due, this);
}

gboolean PageLife::on_reload_due(gpointer self) {
    auto* life = static_cast<PageLife*>(self);
    life->reload_timer_ = 0;
    if (!life->arrived_) life->load_again(life->reload_tries_);
    return G_SOURCE_REMOVE;
}

void PageLife::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    static_cast<PageLife*>(self)->arrived_ = true;
    gtk_widget_queue_draw(GTK_WIDGET(view));
}

void PageLife::on_responsiveness(WebKitWebView* view, GParamSpec*, gpointer self) {
    auto* life = static_cast<PageLife*>(self);
    if (webkit_web_view_get_is_web_process_responsive(view)) {
        if (life->unresponsive_timer_) g_source_remove(std::exchange(life->unresponsive_timer_, 0));
    } else if (!life->unresponsive_timer_) {
        life->unresponsive_timer_ = g_timeout_add(UNRESPONSIVE_GRACE_MS, on_unresponsive_too_long, life);
    }
}

// The page may yet come back; until then the desktop is given back, and the
// page finds out what happened when it answers again.
gboolean PageLife::on_unresponsive_too_long(gpointer self) {
    auto* life = static_cast<PageLife*>(self);
    life->unresponsive_timer_ = 0;
    life->hung();
    return G_SOURCE_REMOVE;
}

void PageLife::hung() {
    if (unresponsive_timer_) g_source_remove(std::exchange(unresponsive_timer_, 0));
    lost_(PageEvent::Unresponsive);
    watch(false);
}

void PageLife::watch(bool on) {
    if (on && !beats_) {
        beats_ = g_cancellable_new();
        answered_ = 0;
        input_handler_ = g_signal_connect(view_, "event", G_CALLBACK(on_input), this);
    } else if (!on && beats_) {
        g_signal_handler_disconnect(view_, std::exchange(input_handler_, 0));
        if (deadline_) g_source_remove(std::exchange(deadline_, 0));
        g_cancellable_cancel(beats_);
        g_clear_object(&beats_);
    }
}

gboolean PageLife::on_input(GtkWidget*, GdkEvent* event, gpointer self) {
    switch (event->type) {
    case GDK_BUTTON_PRESS:
    case GDK_KEY_PRESS:
    case GDK_TOUCH_BEGIN:
    case GDK_SCROLL:
        static_cast<PageLife*>(self)->ask();
        break;
    default:
        break;
    }
    return FALSE;  // the event goes on to the page
}

void PageLife::ask() {
    if (deadline_ || g_get_monotonic_time() - answered_ < ASK_AGAIN_AFTER_US) return;
    deadline_ = g_timeout_add(UNANSWERED_LIMIT_MS, on_unanswered, this);
    webkit_web_view_evaluate_javascript(view_, "0", -1, nullptr, nullptr, beats_, on_beat_answered, this);
}

gboolean PageLife::on_unanswered(gpointer self) {
    auto* life = static_cast<PageLife*>(self);
    life->deadline_ = 0;
    life->hung();  // which ends the watch
    return G_SOURCE_REMOVE;
}

void PageLife::on_beat_answered(GObject* view, GAsyncResult* result, gpointer self) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value) g_object_unref(value);
    // Cancelled: the watch is over, and the page's life may be gone.
    const bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (error) g_error_free(error);
    if (cancelled) return;
    auto* life = static_cast<PageLife*>(self);
    if (life->deadline_) g_source_remove(std::exchange(life->deadline_, 0));
    life->answered_ = g_get_monotonic_time();
}

}  // namespace shell::gtk
