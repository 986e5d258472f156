// Forced in first when a file is checked for a macOS target: this machine's
// C and C++ library headers then parse, so that the compiler applies the
// framework declarations' availability to every file, not only to those
// that include nothing else. Two things keep glibc's headers from parsing for
// a Darwin target, and are mended here: for C++ the compiler defines
// _GNU_SOURCE only for a Linux target (libstdc++ needs what it opens), and
// for an Apple target it takes `__nonnull` for its nullability keyword, which
// glibc uses as a macro of its own.
#pragma once

#ifndef _GNU_SOURCE
#define _GNU_SOURCE 1
#endif
#include <sys/cdefs.h>
#undef __nonnull
#define __nonnull(params)
