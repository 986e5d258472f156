// A recording stand-in of the shell's application runtime for unit tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell/app_handle.h"

namespace testing_support {

// Waits guard against hanging on a bug; they never judge speed.
inline constexpr std::chrono::seconds patience{20};

// Records what the shell emits and hands to the main thread, and lets a test steer how each
// attempt ends. Emitting threads pass through a hook, a possible hold and a one-time failure
// before their event is recorded, while main-thread tasks run at once, wait in a queue or are
// dropped, depending on the mode. One mutex guards the state, and one condition variable wakes
// both held emitters and waiting tests. Hooks and tasks are called with the mutex free, so they
// may call back into this object.
class FakeRuntime : public shell::AppRuntime {
public:
    struct Emitted {
        std::string event;
        std::string payload;
    };
    enum class MainThread {
        run_now,  // the caller is the main thread: tasks run at once
        queue,    // tasks wait for run_queued()
        refuse,   // the hand-over fails and the task is dropped
    };

    bool emit(std::string_view event, std::string payload) override {
        if (std::function<void(const std::string&)> hook = on_emit()) hook(std::string(event));
        std::unique_lock<std::mutex> lock(mutex_);
        // Counted before the hold, so wait_for_emit_calls() can tell that a thread has arrived
        // here while its event is not yet in emitted_.
        ++emit_calls_;
        changed_.notify_all();
        // No time limit here, unlike the test-side waits: a held thread stays until
        // release_emits().
        changed_.wait(lock, [&] { return !hold_; });
        // With both failures armed, the throw goes first and the next emit returns false. Neither
        // attempt is recorded, though both are counted.
        if (throw_next_) {
            throw_next_ = false;
            throw std::runtime_error("emit failed");
        }
        if (fail_next_) {
            fail_next_ = false;
            return false;
        }
        emitted_.push_back({std::string(event), std::move(payload)});
        changed_.notify_all();
        return true;
    }

    bool run_on_main_thread(std::function<void()> task) override {
        std::unique_lock<std::mutex> lock(mutex_);
        // Refused tasks count too.
        ++handed_;
        switch (mode_) {
        case MainThread::run_now:
            // The task may emit or hand over another task, which would lock mutex_ again on this
            // same thread.
            lock.unlock();
            task();
            return true;
        case MainThread::queue:
            queued_.push_back(std::move(task));
            changed_.notify_all();
            return true;
        case MainThread::refuse:
            break;
        }
        return false;
    }

    std::string set_menu(const shell::MenuModel&) override { return {}; }

    // ---- test controls ----
    // Called at the start of each emit, on the emitting thread.
    void set_on_emit(std::function<void(const std::string&)> hook) {
        std::lock_guard<std::mutex> lock(mutex_);
        on_emit_ = std::move(hook);
    }
    void set_main_thread(MainThread mode) {
        std::lock_guard<std::mutex> lock(mutex_);
        mode_ = mode;
    }
    // Runs the queued main-thread tasks on the calling thread.
    int run_queued() {
        int ran = 0;
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (queued_.empty()) return ran;
                task = std::move(queued_.front());
                queued_.pop_front();
            }
            task();
            ++ran;
        }
    }
    bool wait_for_queued(std::size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        // Looks at the tasks waiting now, not at all ever queued, so tasks already taken by
        // run_queued() do not count.
        return changed_.wait_for(lock, patience, [&] { return queued_.size() >= n; }) ||
               queued_.size() >= n;
    }
    int handed() {
        std::lock_guard<std::mutex> lock(mutex_);
        return handed_;
    }
    // Emitting threads stop inside emit() until release_emits().
    void hold_emits() {
        std::lock_guard<std::mutex> lock(mutex_);
        hold_ = true;
    }
    void release_emits() {
        std::lock_guard<std::mutex> lock(mutex_);
        hold_ = false;
        changed_.notify_all();
    }
    bool wait_for_emit_calls(int n) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, patience, [&] { return emit_calls_ >= n; });
    }
    bool wait_for_emitted(std::size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, patience, [&] { return emitted_.size() >= n; });
    }
    void fail_next_emit() {
        // A flag, not a count: arming it twice before an emit still fails only one.
        std::lock_guard<std::mutex> lock(mutex_);
        fail_next_ = true;
    }
    void throw_next_emit() {
        std::lock_guard<std::mutex> lock(mutex_);
        throw_next_ = true;
    }
    std::vector<Emitted> emitted() {
        std::lock_guard<std::mutex> lock(mutex_);
        return emitted_;
    }
    std::vector<std::string> payloads_of(const std::string& event) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> out;
        for (const auto& e : emitted_)
            if (e.event == event) out.push_back(e.payload);
        return out;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        // Queued tasks, mode, hook, hold and armed failures stay. An emit held across this call is
        // still recorded once released, leaving one event with emit_calls_ at 0.
        emitted_.clear();
        emit_calls_ = 0;
        handed_ = 0;
    }

private:
    std::function<void(const std::string&)> on_emit() {
        std::lock_guard<std::mutex> lock(mutex_);
        return on_emit_;
    }

    std::mutex mutex_;
    std::function<void(const std::string&)> on_emit_;
    // Shared by waiters with different conditions, hence notify_all() throughout.
    std::condition_variable changed_;
    std::vector<Emitted> emitted_;
    std::deque<std::function<void()>> queued_;
    MainThread mode_ = MainThread::run_now;
    int emit_calls_ = 0;
    int handed_ = 0;
    bool hold_ = false;
    bool fail_next_ = false;
    bool throw_next_ = false;
};

}  // namespace testing_support
