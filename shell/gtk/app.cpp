#include <glib-unix.h>
#include <gtk/gtk.h>

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

#include "shell/builder.h"
#include "shell/gtk/desktop.h"
#include "shell/gtk/shell.h"
#include "shell/gtk/single_instance.h"
#include "shell/gtk/start_environment.h"

// JavaScriptCore's own (JSBasePrivate.h): the signal its collector suspends
// threads with, before the engine starts.
extern "C" bool JSConfigureSignalForGC(int signal) __attribute__((weak));

namespace shell {
namespace {

// SIGTERM, SIGINT and SIGHUP (a session that ends, Ctrl+C, a terminal that
// closes) end the main loop. The handler only writes to a pipe that the loop
// watches; the quit itself runs on the main thread.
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
        for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &action, nullptr);
    }
    // The handlers and the pipe they write to stay until the process ends:
    // a second signal on the way out changes nothing, where the default
    // action would end the program with 128 + its number instead of its
    // clean exit.
    ~QuitOnSignals() {
        if (watch_) g_source_remove(watch_);
    }

private:
    static inline volatile sig_atomic_t write_end_ = -1;
    int pipe_[2] = {-1, -1};
    guint watch_ = 0;
};

// Signals that mean nothing to this program are ignored, not left to crash
// it. WebKit's JavaScript engine suspends its threads for garbage collection
// with SIGUSR1 unless told another signal, so one sent from outside lands in
// that handler on a thread that is not being suspended, and the process
// falls over a second later. It is given a real-time signal of its own
// instead, unless the user chose one (JSC_SIGNAL_FOR_GC). That is set through
// the engine's call for it rather than through the variable: the engine's
// option parser takes every JSC_ variable for one of its options, and writes
// an error for this one at every start. The call is not in WebKitGTK's
// public headers, so it is declared above, weak: a WebKitGTK without it
// keeps SIGUSR1. Runs before anything of WebKit starts, while there is one thread.
//
// The signals are taken by a handler that does nothing rather than ignored:
// an ignored signal stays ignored in the programs this one starts, and the
// web view's own processes, which keep SIGUSR1 for their collector, would
// then say that they are replacing a handler.
void settle_signals() {
    if (!g_getenv("JSC_SIGNAL_FOR_GC") && JSConfigureSignalForGC) JSConfigureSignalForGC(SIGRTMIN + 6);
    struct sigaction nothing = {};
    nothing.sa_handler = [](int) {};
    sigemptyset(&nothing.sa_mask);
    nothing.sa_flags = SA_RESTART;
    for (int sig : {SIGUSR1, SIGUSR2}) sigaction(sig, &nothing, nullptr);
}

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
        // Once the program has let go of everything: a launch from now on
        // starts as the instance.
        gtk::withdraw_instance();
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
    settle_signals();
    gtk::begin_start_settings();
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
