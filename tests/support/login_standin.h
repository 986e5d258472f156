/* A stand-in for logind's Manager (org.freedesktop.login1) on a private
 * system bus, for the tests of the lock's inhibitors. It serves Inhibit as
 * logind does (the write end of a pipe whose other end it watches: the
 * inhibitor ends when every copy of that descriptor is closed) and sleeps as
 * logind does: PrepareForSleep(true), then a wait until every delay
 * inhibitor for sleep has closed or its delay limit has passed, then the
 * sleep itself, then PrepareForSleep(false).
 *
 * What happens is told as lines:
 *   inhibit WHAT WHO MODE     an Inhibit call ("why" left out: it has spaces)
 *   closed WHAT WHO MODE      that inhibitor has ended
 *   prepare-for-sleep true|false
 *   asleep after closed|limit|nothing   the sleep, and what it waited for
 * Everything runs on the thread-default main context of its creation. */
#pragma once

#include <gio/gio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct LoginStandin LoginStandin;
typedef void (*LoginStandinSays)(const char* line, void* data);

/* Serves the Manager on `bus`, which must own org.freedesktop.login1 (or come
 * to). `limit_ms` plays InhibitDelayMaxSec. */
LoginStandin* login_standin_new(GDBusConnection* bus, guint limit_ms, LoginStandinSays says, void* data);
void login_standin_free(LoginStandin* standin);

/* Answers Inhibit with AccessDenied from now on, as logind does for a caller
 * that polkit refuses. */
void login_standin_refuse(LoginStandin* standin, gboolean refuse);

/* A sleep, as Manager.Suspend starts one. `asleep` runs at the moment the
 * machine would sleep (before the wake-up is announced). */
void login_standin_suspend(LoginStandin* standin, void (*asleep)(void* data), void* data);

/* How many inhibitors are open. */
guint login_standin_open(const LoginStandin* standin);

#ifdef __cplusplus
}
#endif
