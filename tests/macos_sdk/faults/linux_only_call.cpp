// A call that only glibc has, in a file built on Apple: the thread's stack
// size asked the Linux way.
#include <cstddef>

std::size_t stack_of_this_thread() {
#ifdef QUORVELIN_FAULT_FIXED
    return pthread_get_stacksize_np(pthread_self());
#else
    std::size_t stack = 0;
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
    return stack;
#endif
}
