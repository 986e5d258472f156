// Hands tasks to the thread that runs the main loop: GLib's default context
// on Linux, the main dispatch queue (served by AppKit's loop) on macOS.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace shell {

class MainThread {
public:
    // The calling thread becomes the main thread; tasks from other threads go
    // to its main loop.
    MainThread();

    bool is_current() const { return std::this_thread::get_id() == owner_; }

    // Runs the task at once on the main thread; from any other thread queues it
    // and wakes the loop. False, with the task dropped, once closed.
    bool run(std::function<void()> task);

    // After this no task is handed over any more (the loop has ended).
    void close() { open_.store(false); }

private:
    std::thread::id owner_;
    std::atomic<bool> open_{true};
};

}  // namespace shell
