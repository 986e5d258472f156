#include "linux/watchdog.h"

#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace linux_lock {
namespace {

// What the program tells its watcher, one byte a message.
constexpr char WATCH = 'w';
constexpr char BEAT = 'b';
constexpr char REST = 'r';

int TO_WATCHER = -1;
WatchdogTimes TIMES;
void (*PUT_BACK)() = nullptr;

// The program has ended while locked. The fork was made while the program had
// one thread, so nothing it copied is held by another, and the put-back may
// use what it likes.
[[noreturn]] void ended_while_locked() {
    if (PUT_BACK) PUT_BACK();
    _exit(0);
}

long long now_ms() {
    timespec t{};
    // Monotonic: a system sleep, during which nothing beats, does not count.
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The watcher's whole life. Only async-signal-safe calls from here on: it is
// a fork of a process whose libraries may hold locks.
[[noreturn]] void watch_over(int from_program, pid_t program, long long limit) {
    prctl(PR_SET_NAME, "quorvelin-watch");
    // A terminal's Ctrl+C or hang-up reaches the whole process group: the
    // program quits on it, and its end is what ends the watcher.
    for (int sig : {SIGINT, SIGHUP, SIGTERM, SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE}) signal(sig, SIG_IGN);

    bool watching = false;
    long long last = now_ms();
    for (;;) {
        int timeout = -1;
        if (watching) {
            long long left = limit - (now_ms() - last);
            timeout = left > 0 ? static_cast<int>(left) : 0;
        }
        pollfd wait{from_program, POLLIN, 0};
        int ready = poll(&wait, 1, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            _exit(1);
        }
        if (ready > 0) {
            // Beats that queued while this process itself was not scheduled
            // are read before the time is judged.
            char message = 0;
            ssize_t got = recv(from_program, &message, 1, 0);
            if (got == 0) {  // the program has ended
                if (watching) ended_while_locked();
                _exit(0);
            }
            if (got < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                _exit(0);
            }
            if (message == WATCH || message == BEAT) last = now_ms();
            if (message == WATCH) watching = true;
            if (message == REST) watching = false;
            continue;
        }
        if (watching && now_ms() - last >= limit) {
            static const char said[] = "Quorvelin stopped answering while locked: ended to give the input back\n";
            [[maybe_unused]] auto written = write(STDERR_FILENO, said, sizeof said - 1);
            kill(program, SIGKILL);
            ended_while_locked();
        }
    }
}

void tell(char message) {
    if (TO_WATCHER < 0) return;
    // Never waits: a watcher that is itself held up finds the beats queued,
    // and one that has gone changes nothing for the program.
    send(TO_WATCHER, &message, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
}

}  // namespace

pid_t Watchdog::start(WatchdogTimes times) {
    TIMES = times;
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        std::fprintf(stderr, "no watchdog: socketpair: %s\n", std::strerror(errno));
        return -1;
    }
    const pid_t program = getpid();
    const pid_t watcher = fork();
    if (watcher < 0) {
        std::fprintf(stderr, "no watchdog: fork: %s\n", std::strerror(errno));
        close(ends[0]);
        close(ends[1]);
        return -1;
    }
    if (watcher == 0) {
        close(ends[0]);
        watch_over(ends[1], program, times.limit.count());
    }
    close(ends[1]);
    TO_WATCHER = ends[0];
    return watcher;
}

WatchdogTimes Watchdog::times() { return TIMES; }

void Watchdog::put_back_with(void (*put_back)()) { PUT_BACK = put_back; }

void Watchdog::watch() { tell(WATCH); }

void Watchdog::beat() { tell(BEAT); }

void Watchdog::rest() { tell(REST); }

}  // namespace linux_lock
