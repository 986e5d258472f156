// Forced into every file that the check here compiles for Apple. Those files
// are parsed with this machine's glibc headers, which declare names that the
// Mac's C library does not have: they are poisoned below, so that using one
// fails here as it would fail a Mac build. The Mac's own C-library names that
// the code uses are declared from their documented signatures.
#pragma once

// Declared first, so that only a use after this point is refused.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/auxv.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstddef>

#ifdef __cplusplus
extern "C" {
#endif
// pthread(3) on macOS: the size of the thread's stack.
size_t pthread_get_stacksize_np(pthread_t thread);
// pthread(3) on macOS names the calling thread only, from its one argument;
// glibc's takes the thread as well, so the Mac's is reached by another name.
int quorvelin_apple_pthread_setname_np(const char* name);
#define pthread_setname_np quorvelin_apple_pthread_setname_np
#ifdef __cplusplus
}
#endif

#pragma GCC poison pthread_getattr_np pthread_attr_setaffinity_np pthread_tryjoin_np pthread_timedjoin_np
#pragma GCC poison epoll_create epoll_create1 epoll_ctl epoll_wait epoll_pwait
#pragma GCC poison inotify_init inotify_init1 inotify_add_watch inotify_rm_watch
#pragma GCC poison eventfd eventfd_read eventfd_write signalfd memfd_create timerfd_create timerfd_settime
#pragma GCC poison pipe2 accept4 dup3 prctl getauxval gettid syncfs fallocate sched_getaffinity sched_setaffinity
