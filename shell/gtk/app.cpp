#include <gtk/gtk.h>

#include <cstdio>

#include "shell/builder.h"
#include "shell/gtk/desktop.h"
#include "shell/gtk/shell.h"
#include "shell/gtk/single_instance.h"

namespace shell {
namespace {

class GtkApp final : public App {
public:
    explicit GtkApp(std::shared_ptr<gtk::Shell> shell) : shell_(std::move(shell)) {}
    AppHandle handle() const override { return shell_->handle(); }
    int run(RunEventHandler on_event) override {
        AppHandle app = shell_->handle();
        if (on_event) on_event(app, RunEvent::Ready);
        int status = shell_->run();
        if (on_event) on_event(app, RunEvent::Exit);
        return status;
    }

private:
    std::shared_ptr<gtk::Shell> shell_;
};

// A launch while the application already runs on this display: the running
// instance has the window, and this one ends at once.
class LaterLaunch final : public App {
public:
    explicit LaterLaunch(gtk::Launch launch) : launch_(launch) {}
    AppHandle handle() const override { return {}; }
    int run(RunEventHandler) override {
        if (launch_ == gtk::Launch::HandedOver) return 0;
        std::fprintf(stderr, "Quorvelin is already running, but did not answer.\n");
        return 1;
    }

private:
    gtk::Launch launch_;
};

}  // namespace

std::unique_ptr<App> Builder::build(Definition definition, std::string& error) {
    if (gtk::Launch launch = gtk::claim_instance(definition.identity.identifier); launch != gtk::Launch::First)
        return std::make_unique<LaterLaunch>(launch);
    if (!gtk::open_display(definition.identity)) {
        error = "cannot open the display";
        return nullptr;
    }
    gtk::serve_later_launches();
    if (definition.windows.empty()) {
        error = "the application defines no window";
        return nullptr;
    }
    auto shell = std::make_shared<gtk::Shell>(std::move(definition), std::move(commands_), std::move(setup_),
                                              std::move(menu_events_), std::move(page_events_));
    return std::make_unique<GtkApp>(std::move(shell));
}

}  // namespace shell
