// The key stream's hook into GLib's default main context: a source that is
// never ready and whose prepare, run on every pass of the loop before it
// polls, hands the keys offered during the pass to the forwarding thread.
#include <glib.h>

#include "diag/key_stream.h"

namespace diag {
namespace {

gboolean prepare(GSource*, gint* timeout) {
    *timeout = -1;
    loop_pass();
    return FALSE;
}

gboolean check(GSource*) { return FALSE; }

gboolean dispatch(GSource*, GSourceFunc, gpointer) { return G_SOURCE_CONTINUE; }

GSourceFuncs hook_funcs{prepare, check, dispatch, nullptr, nullptr, nullptr};

}  // namespace

void watch_glib_main_loop() {
    static const bool attached = [] {
        GSource* source = g_source_new(&hook_funcs, sizeof(GSource));
        // GLib prepares sources in order of priority and stops at the first
        // priority below one that is ready: the highest keeps it prepared on
        // every pass.
        g_source_set_priority(source, G_PRIORITY_HIGH);
        g_source_set_name(source, "key stream hand-over");
        g_source_attach(source, nullptr);
        g_source_unref(source);
        return true;
    }();
    (void)attached;
}

}  // namespace diag
