// Forced in first when a file is checked for a macOS target: this machine's
// C library headers then parse under libc++, so that the compiler applies the
// framework declarations' availability to every file, not only to those
// that include nothing else. Three things keep glibc's headers from serving
// for a Darwin target, and are mended here: for C++ the compiler defines
// _GNU_SOURCE only for a Linux target (so that glibc declares the names a
// Mac shares with it; glibc_gnu_only.h refuses the rest), for an Apple target
// it takes `__nonnull` for its nullability keyword, which glibc uses as a
// macro of its own, and glibc's <ctype.h> macros read its own locale's
// fields, which libc++'s Apple branch does not have.
#pragma once

#define __NO_CTYPE 1
#ifndef _GNU_SOURCE
#define _GNU_SOURCE 1
#endif
#include <sys/cdefs.h>
#undef __nonnull
#define __nonnull(params)

// What the Mac's <Availability.h>, which its C library headers open, says of
// the target: the oldest system it runs on, as the compiler was told.
#define __MAC_OS_X_VERSION_MIN_REQUIRED __ENVIRONMENT_MAC_OS_X_VERSION_MIN_REQUIRED__
