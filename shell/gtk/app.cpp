#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>

#include "shell/builder.h"
#include "shell/gtk/shell.h"

namespace shell {
namespace {

class GtkApp final : public App {
public:
    explicit GtkApp(std::shared_ptr<gtk::Shell> shell) : shell_(std::move(shell)) {}
    AppHandle handle() const override { return shell_->handle(); }
    int run(RunEventHandler on_event) override {
        AppHandle app = shell_->handle();
        if (on_event) on_event(app, RunEvent::Ready);
        // A session that ends, or Ctrl+C in a terminal, quits as the Quit item
        // does: the loop ends and everything is let go of in order.
        auto quit = +[](gpointer shell) -> gboolean {
            static_cast<gtk::Shell*>(shell)->quit();
            return G_SOURCE_CONTINUE;
        };
        const guint on_term = g_unix_signal_add(SIGTERM, quit, shell_.get());
        const guint on_int = g_unix_signal_add(SIGINT, quit, shell_.get());
        int status = shell_->run();
        g_source_remove(on_term);
        g_source_remove(on_int);
        if (on_event) on_event(app, RunEvent::Exit);
        return status;
    }

private:
    std::shared_ptr<gtk::Shell> shell_;
};

}  // namespace

std::unique_ptr<App> Builder::build(Definition definition, std::string& error) {
    if (!gtk_init_check(nullptr, nullptr)) {
        error = "cannot open the display";
        return nullptr;
    }
    if (definition.windows.empty()) {
        error = "the application defines no window";
        return nullptr;
    }
    auto shell = std::make_shared<gtk::Shell>(std::move(definition), std::move(commands_), std::move(setup_),
                                              std::move(menu_events_));
    return std::make_unique<GtkApp>(std::move(shell));
}

}  // namespace shell
