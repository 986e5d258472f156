// The held-press rule shared by the input filters of every backend.
//
// While the lock is on, a left or right press is swallowed. If its button is
// still down when the hold time has passed, a press thread posts a synthetic
// copy, marked as the program's own, which the filter lets through; the drags
// and the release of that press then pass as well. Only the marked copy takes
// that pass: a real press that reaches the filter between the post and the
// copy is dropped like any other. A short click reaches nothing. Middle buttons, moves,
// scrolls, gestures and keys are the backend's own business (all dropped).
//
// The filter side takes no lock and never waits: it only touches the backend's
// three atomics, all with sequentially consistent operations. Platform work
// (starting the press thread, making and posting the synthetic event, knowing
// whether the filter is still in force) goes through `PressSeam`.
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <utility>

namespace input {

// How long a press must stay down before a copy of it is let through.
inline constexpr std::chrono::milliseconds HOLD_TIME{500};

// Values of the press state.
inline constexpr std::uint8_t PRESS_IDLE = 0;       // no press tracked
inline constexpr std::uint8_t PRESS_HELD = 1;       // swallowed, press thread waiting
inline constexpr std::uint8_t PRESS_DELIVERED = 2;  // copy posted; drags and release pass

enum class Button : std::uint8_t { left = 0, right = 1 };

struct Point {
    double x;
    double y;
    friend bool operator==(const Point&, const Point&) = default;
};

// What a press thread needs to post its copy: the button and where it went down.
struct Press {
    Button button;
    Point where;
    friend bool operator==(const Press&, const Press&) = default;
};

enum class Fate : std::uint8_t { drop, pass };

// Where a mouse-down comes from: a device, or this program's own copy of a
// held press (which the backend tells by the mark it put on it).
enum class Origin : std::uint8_t { device, own_copy };

// The backend's process-wide atomics (PRESS_STATE, PRESS_BTN, SYNTHETIC_FLAG).
struct PressStatics {
    std::atomic<std::uint8_t>& state;
    std::atomic<std::uint8_t>& button;
    std::atomic<bool>& synthetic;
};

struct PressSeam {
    // Starts the backend's press thread for `press`, detached; the thread runs
    // HeldPress::deliver. Must not return without a running thread (a backend
    // that cannot start one ends the process).
    void (*start_press_thread)(Press press);
    // Makes a synthetic copy of `press` and posts it so that it runs through
    // the filter. False when no event could be made (nothing was posted).
    bool (*post_press)(Press press);
    // Whether the filter is still in force. Read after a state change so that
    // a press racing the release of the lock leaves nothing behind.
    bool (*filtering)();
};

class HeldPress {
public:
    using HoldWait = void (*)(std::chrono::nanoseconds hold);

    constexpr HeldPress(PressStatics statics, PressSeam seam) noexcept
        : statics_(statics), seam_(seam) {}

    // Left or right mouse-down. `where` gives the press's location; it is only
    // asked for when a new press starts.
    template <class Where>
    Fate mouse_down(Button button, Origin origin, Where&& where) {
        if (origin == Origin::own_copy) {
            // The copy awaited passes once. One that comes when none is awaited
            // (the lock was released since it was posted, or the hold given
            // up) starts nothing.
            bool raised = true;
            return statics_.synthetic.compare_exchange_strong(raised, false) &&
                           statics_.state.load() == PRESS_DELIVERED
                       ? Fate::pass
                       : Fate::drop;
        }
        std::uint8_t idle = PRESS_IDLE;
        if (!statics_.state.compare_exchange_strong(idle, PRESS_HELD)) return Fate::drop;
        if (!seam_.filtering()) {
            // The lock is being released: a press must not outlive it.
            std::uint8_t held = PRESS_HELD;
            statics_.state.compare_exchange_strong(held, PRESS_IDLE);
            return Fate::drop;
        }
        statics_.button.store(static_cast<std::uint8_t>(button));
        const Press press{button, std::forward<Where>(where)()};
        press_threads_.fetch_add(1);
        seam_.start_press_thread(press);
        return Fate::drop;
    }

    // Left or right mouse-up.
    Fate mouse_up(Button button) noexcept {
        if (statics_.button.load() != static_cast<std::uint8_t>(button)) return Fate::drop;
        return statics_.state.exchange(PRESS_IDLE) == PRESS_DELIVERED ? Fate::pass : Fate::drop;
    }

    // Left or right drag, whichever button.
    Fate drag() const noexcept {
        return statics_.state.load() == PRESS_DELIVERED ? Fate::pass : Fate::drop;
    }

    // The body of a press thread: waits the hold time, then posts the copy if
    // the press is still held.
    void deliver(Press press) noexcept;

    // The hold given up while its press is still down (a backend's reason:
    // a finger that moved, a touch the compositor took back). No copy is to
    // pass any more; the state it had is returned, and a press already
    // delivered needs its release made up by the caller.
    std::uint8_t give_up() noexcept {
        statics_.synthetic.store(false);
        return statics_.state.exchange(PRESS_IDLE);
    }

    // No press tracked and no copy expected; the lock is being released.
    void reset() noexcept {
        statics_.state.store(PRESS_IDLE);
        statics_.synthetic.store(false);
    }

    std::uint8_t state() const noexcept { return statics_.state.load(); }

    // Replaces how a press thread waits out the hold (the default sleeps
    // HOLD_TIME). For tests, which decide when a hold is over.
    void set_hold_wait(HoldWait wait) noexcept;
    // Press threads started and not yet finished.
    int press_threads() const noexcept { return press_threads_.load(); }
    // Returns once no press thread is running.
    void wait_for_press_threads() const noexcept;

private:
    void press_thread_finished() noexcept;

    PressStatics statics_;
    PressSeam seam_;
    std::atomic<HoldWait> hold_wait_{nullptr};
    // Counted up by the filter without a lock; a press thread counts itself
    // down under `finished_lock_` and signals `finished_`, so a waiter that
    // checks the count under the lock never misses the end of the last one.
    // (POSIX primitives with static initialisers: the rule is constinit, and
    // macOS 10.13 has no std::atomic wait.)
    std::atomic<int> press_threads_{0};
    mutable pthread_mutex_t finished_lock_ = PTHREAD_MUTEX_INITIALIZER;
    mutable pthread_cond_t finished_ = PTHREAD_COND_INITIALIZER;
};

}  // namespace input
