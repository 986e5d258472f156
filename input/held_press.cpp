#include "input/held_press.h"

#include <thread>

namespace input {

namespace {

void sleep_hold(std::chrono::nanoseconds hold) { std::this_thread::sleep_for(hold); }

}  // namespace

void HeldPress::deliver(Press press) noexcept {
    struct Finished {
        HeldPress& rule;
        ~Finished() { rule.press_thread_finished(); }
    } finished{*this};

    const HoldWait wait = hold_wait_.load();
    (wait ? wait : sleep_hold)(HOLD_TIME);

    std::uint8_t held = PRESS_HELD;
    if (!statics_.state.compare_exchange_strong(held, PRESS_DELIVERED)) return;
    // Raised before the copy exists, so the filter always sees it when the copy arrives.
    statics_.synthetic.store(true);
    if (!seam_.filtering()) {
        // The lock went away while this press was being delivered: leave no
        // raised flag and no delivered press behind for the next lock.
        bool raised = true;
        statics_.synthetic.compare_exchange_strong(raised, false);
        std::uint8_t delivered = PRESS_DELIVERED;
        statics_.state.compare_exchange_strong(delivered, PRESS_IDLE);
        return;
    }
    if (!seam_.post_press(press)) {
        // Nothing was posted: a raised flag would let the next real press through.
        bool raised = true;
        statics_.synthetic.compare_exchange_strong(raised, false);
    }
}

void HeldPress::set_hold_wait(HoldWait wait) noexcept { hold_wait_.store(wait); }

void HeldPress::press_thread_finished() noexcept {
    pthread_mutex_lock(&finished_lock_);
    press_threads_.fetch_sub(1);
    pthread_cond_broadcast(&finished_);
    pthread_mutex_unlock(&finished_lock_);
}

void HeldPress::wait_for_press_threads() const noexcept {
    pthread_mutex_lock(&finished_lock_);
    while (press_threads_.load() != 0) pthread_cond_wait(&finished_, &finished_lock_);
    pthread_mutex_unlock(&finished_lock_);
}

}  // namespace input
