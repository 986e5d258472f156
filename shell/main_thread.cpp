#include "shell/main_thread.h"

#ifdef __APPLE__
#include <dispatch/dispatch.h>
#else
#include <glib.h>
#endif

#include <memory>

namespace shell {

MainThread::MainThread() : owner_(std::this_thread::get_id()) {}

bool MainThread::run(std::function<void()> task) {
    if (!task || !open_.load()) return false;
    if (is_current()) {
        task();
        return true;
    }
    auto* boxed = new std::function<void()>(std::move(task));
#ifdef __APPLE__
    // The main queue wakes the main run loop.
    dispatch_async_f(dispatch_get_main_queue(), boxed, [](void* data) {
        std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(data));
        (*task)();
    });
#else
    // g_idle_add_full wakes the default context, so a sleeping loop picks it up.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
#endif
    return true;
}

}  // namespace shell
