#include <gtk/gtk.h>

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
        int status = shell_->run();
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
                                              std::move(menu_events_), std::move(page_events_));
    return std::make_unique<GtkApp>(std::move(shell));
}

}  // namespace shell
