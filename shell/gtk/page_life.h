// The page's life in its web view: loaded again when its web process goes,
// and, while it holds the input lock, asked for a sign of life when input
// comes to it, so that a page that crashed or hung never keeps the desktop
// from its user.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "shell/builder.h"

namespace shell::gtk {

class PageLife {
public:
    // `lost` is told when the page went with its web process (before it is
    // loaded again) or stopped answering.
    PageLife(WebKitWebView* view, std::function<void(PageEvent)> lost);
    ~PageLife();
    PageLife(const PageLife&) = delete;
    PageLife& operator=(const PageLife&) = delete;

    void load(const std::string& uri);
    // While the page is in full screen, input to it asks for a sign of life.
    void watch(bool on);

private:
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
    static void on_responsiveness(WebKitWebView*, GParamSpec*, gpointer self);
    static gboolean on_unresponsive_too_long(gpointer self);
    void hung();
    void load_again(int tries);
    static gboolean on_reload_due(gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean on_input(GtkWidget*, GdkEvent* event, gpointer self);
    void ask();
    static gboolean on_unanswered(gpointer self);
    static void on_beat_answered(GObject* view, GAsyncResult* result, gpointer self);

    WebKitWebView* view_;
    std::function<void(PageEvent)> lost_;
    std::string uri_;
    guint unresponsive_timer_ = 0;
    guint reload_timer_ = 0;
    int reload_tries_ = 0;
    bool arrived_ = false;
    gulong input_handler_ = 0;
    guint deadline_ = 0;   // the time an ask that is out has left; 0 when none is out
    gint64 answered_ = 0;  // when the last ask was answered
    GCancellable* beats_ = nullptr;  // while watched
};

}  // namespace shell::gtk
