// A terminating signal while locked would leave the keyboards with our Caps
// Lock mapping and the pointer pinned: the lock is released first, off the
// signal handler, and then the signal ends the process as it would have.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <thread>

#include "macos/input_lock.h"

namespace macos {

namespace {

int SIGNAL_PIPE[2] = {-1, -1};
std::atomic<void (*)(int)> END{nullptr};

// Only a write is safe here; the watcher does the rest.
void on_signal(int sig) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(sig);
    [[maybe_unused]] const ssize_t n = ::write(SIGNAL_PIPE[1], &number, 1);
    errno = saved;
}

void end_as_the_signal_would(int sig) {
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// Each signal in turn: with a recording end (the tests') the process goes on.
void watch() {
    for (;;) {
        unsigned char number = 0;
        const ssize_t n = ::read(SIGNAL_PIPE[0], &number, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n != 1) return;
        unlock_input();
        END.load()(number);
    }
}

bool start_watching() {
    if (::pipe(SIGNAL_PIPE) != 0) return false;
    for (int fd : SIGNAL_PIPE) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    try {
        std::thread(watch).detach();
    } catch (...) {
        return false;
    }
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);
    return true;
}

}  // namespace

void release_on_termination_signals(void (*end)(int)) {
    END.store(end ? end : &end_as_the_signal_would);
    static std::once_flag once;
    std::call_once(once, [] {
        if (!start_watching()) std::fprintf(stderr, "no guard for terminating signals: a kill may leave the lock on\n");
    });
}

}  // namespace macos
