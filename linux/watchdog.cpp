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

// What the program tells its watcher, one message a datagram: what, and
// when it was said.
constexpr char WATCH = 'w';
constexpr char BEAT = 'b';
constexpr char REST = 'r';

struct Message {
    char what;
    long long at_ms;  // CLOCK_MONOTONIC, which the two processes share
};

int TO_WATCHER = -1;
pid_t WATCHER = -1;
bool IN_USE = false;
WatchdogTimes TIMES;
void (*PUT_BACK)() = nullptr;

// The program has ended while locked. The first watcher is forked while the
// program has one thread, so nothing it copied is held by another, and the
// put-back may use what it likes. One forked in place of a watcher that died
// copies a program with threads: glibc keeps malloc usable across such a
// fork, and the put-back opens a display connection of its own, but a lock
// some other library held at the fork would stall it; the next start then
// puts the keyboard back instead.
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
    // A fork keeps a copy of every descriptor: the display's connection, the
    // buses, an inhibitor. None of them may outlive the program here.
    close_range(STDERR_FILENO + 1, from_program - 1, 0);
    close_range(from_program + 1, ~0U, 0);
    // A terminal's Ctrl+C or hang-up reaches the whole process group: the
    // program quits on it, and its end is what ends the watcher.
    for (int sig : {SIGINT, SIGHUP, SIGTERM, SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE}) signal(sig, SIG_IGN);

    bool watching = false;
    long long last = now_ms();
    for (;;) {
        // While watching, the watcher sleeps until the time is up and only
        // then reads the beats that came meanwhile, with the time each was
        // sent: a beat costs it no wake-up. Otherwise it waits for the next
        // message. Either way the program's end (a hang-up) wakes it.
        int timeout = -1;
        short events = POLLIN;
        if (watching) {
            long long left = limit - (now_ms() - last);
            timeout = left > 0 ? static_cast<int>(left) : 0;
            events = 0;
        }
        pollfd wait{from_program, events, 0};
        if (poll(&wait, 1, timeout) < 0) {
            if (errno == EINTR) continue;
            _exit(1);
        }
        // Beats that queued while this process itself was not scheduled
        // are read before the time is judged.
        for (;;) {
            Message message{};
            ssize_t got = recv(from_program, &message, sizeof message, MSG_DONTWAIT);
            if (got == 0) {  // the program has ended
                if (watching) ended_while_locked();
                _exit(0);
            }
            if (got < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN) break;
                _exit(0);
            }
            if (got != static_cast<ssize_t>(sizeof message)) continue;
            if ((message.what == WATCH || message.what == BEAT) && message.at_ms > last) last = message.at_ms;
            if (message.what == WATCH) watching = true;
            if (message.what == REST) watching = false;
        }
        if (watching && now_ms() - last >= limit) {
            static const char said[] = "Quorvelin stopped answering while locked: ended to give the input back\n";
            [[maybe_unused]] auto written = write(STDERR_FILENO, said, sizeof said - 1);
            kill(program, SIGKILL);
            ended_while_locked();
        }
    }
}

void tell(char what) {
    if (TO_WATCHER < 0) return;
    // Never waits: a watcher that is itself held up finds the beats queued,
    // and one that has gone changes nothing for the program.
    const Message message{what, now_ms()};
    send(TO_WATCHER, &message, sizeof message, MSG_DONTWAIT | MSG_NOSIGNAL);
}

}  // namespace

pid_t Watchdog::start(WatchdogTimes times) {
    TIMES = times;
    IN_USE = true;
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
    WATCHER = watcher;
    return watcher;
}

WatchdogTimes Watchdog::times() { return TIMES; }

bool Watchdog::in_use() { return IN_USE; }

pid_t Watchdog::watcher() {
    if (TO_WATCHER < 0) return -1;
    pollfd end{TO_WATCHER, 0, 0};
    if (poll(&end, 1, 0) > 0 && (end.revents & (POLLHUP | POLLERR | POLLNVAL))) return -1;
    return WATCHER;
}

pid_t Watchdog::restart() {
    if (TO_WATCHER >= 0) close(TO_WATCHER);
    TO_WATCHER = -1;
    WATCHER = -1;
    return start(TIMES);
}

void Watchdog::put_back_with(void (*put_back)()) { PUT_BACK = put_back; }

void Watchdog::watch() { tell(WATCH); }

void Watchdog::beat() { tell(BEAT); }

void Watchdog::rest() { tell(REST); }

}  // namespace linux_lock
