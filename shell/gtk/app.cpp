#include <glib-unix.h>
#include <gtk/gtk.h>

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "shell/builder.h"
#include "shell/gtk/desktop.h"
#include "shell/gtk/shell.h"
#include "shell/gtk/single_instance.h"

namespace shell {
namespace {

// SIGTERM and SIGINT end the main loop. The handler only writes to a pipe
// that the loop watches; the quit itself runs on the main thread.
class QuitOnSignals {
public:
    explicit QuitOnSignals(gtk::Shell& shell) {
        if (!g_unix_open_pipe(pipe_, FD_CLOEXEC, nullptr)) return;
        g_unix_set_fd_nonblocking(pipe_[0], TRUE, nullptr);
        g_unix_set_fd_nonblocking(pipe_[1], TRUE, nullptr);
        write_end_ = pipe_[1];
        // The watch stays until this goes: the destructor removes it.
        watch_ = g_unix_fd_add(pipe_[0], G_IO_IN, [](gint fd, GIOCondition, gpointer shell) -> gboolean {
            char bytes[16];
            while (read(fd, bytes, sizeof bytes) > 0) {
            }
            static_cast<gtk::Shell*>(shell)->quit();
            return G_SOURCE_CONTINUE;
        }, &shell);
        struct sigaction action = {};
        action.sa_handler = [](int) {
            const int saved = errno;
            const char byte = 1;
            [[maybe_unused]] auto written = write(write_end_, &byte, 1);
            errno = saved;
        };
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &action, &old_term_);
        sigaction(SIGINT, &action, &old_int_);
    }
    ~QuitOnSignals() {
        if (write_end_ < 0) return;
        sigaction(SIGTERM, &old_term_, nullptr);
        sigaction(SIGINT, &old_int_, nullptr);
        g_source_remove(watch_);
        write_end_ = -1;
        close(pipe_[0]);
        close(pipe_[1]);
    }

private:
    static inline volatile sig_atomic_t write_end_ = -1;
    int pipe_[2] = {-1, -1};
    guint watch_ = 0;
    struct sigaction old_term_ = {}, old_int_ = {};
};

class GtkApp final : public App {
public:
    explicit GtkApp(std::shared_ptr<gtk::Shell> shell) : shell_(std::move(shell)) {}
    AppHandle handle() const override { return shell_->handle(); }
    int run(RunEventHandler on_event) override {
        AppHandle app = shell_->handle();
        if (on_event) on_event(app, RunEvent::Ready);
        // A session that ends, or Ctrl+C in a terminal, quits as the Quit item
        // does: the loop ends and everything is let go of in order.
        QuitOnSignals quit(*shell_);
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
