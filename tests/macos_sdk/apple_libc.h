// Forced into every file that the check here compiles for Apple, after
// glibc_gnu_only.h has refused the names only glibc has: the Mac's own
// C-library names that the code uses, declared from their documented
// signatures.
#pragma once

#include <pthread.h>
#include <stddef.h>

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
