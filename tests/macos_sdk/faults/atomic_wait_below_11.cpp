// std::atomic::wait in a file built on Apple: the Mac's C++ library has it
// from macOS 11.0, the Intel build runs on 10.13. Corrected, the thread
// waits on a condition variable.
#include <atomic>
#include <condition_variable>
#include <mutex>

struct Stop {
    std::atomic<bool> asked{false};
    std::mutex mutex;
    std::condition_variable changed;

    void wait_until_asked() {
#ifdef QUORVELIN_FAULT_FIXED
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return asked.load(); });
#else
        asked.wait(false);
#endif
    }
};
