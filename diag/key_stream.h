// The diagnostic key stream: key events swallowed by the input filter travel
// from the filter's thread to one forwarding thread, which emits them as
// `hook-key` events to the page in batches, a backlog cut down to the
// newest eight presses.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shell/app_handle.h"

namespace diag {

// One key event seen by the filter. `down` is false only for a key release.
struct KeySeen {
    std::uint32_t vk;
    bool down;
    friend bool operator==(const KeySeen&, const KeySeen&) = default;
};

// {"vk":<unsigned>,"down":<bool>}, keys in that order, no spaces.
std::string to_json(const KeySeen& key);

// A bounded first-in, first-out queue for one sending and one receiving thread.
//
// The sender only queues: it never blocks, never allocates and never makes a
// system call. It writes a slot and publishes it by advancing `tail_`
// (release, read with acquire by the receiver); the receiver frees a slot by
// advancing `head_` (release, read with acquire by the sender).
//
// The sender's thread runs a loop (the main loop): once per pass, before the
// loop goes to sleep, it calls `wake_if_waiting`, which wakes a sleeping
// receiver when records wait. A receiver that finds the queue empty sleeps on
// a condition variable until such a wake-up or the end of the channel; a
// receiver that is awake takes whatever has been published without one. The
// mutex is taken by the receiver and by the loop's pass, never by the sender.
class KeyChannel {
public:
    static constexpr std::uint32_t capacity = 64;

    // Queues `key` unless the queue is full or closed. One sending thread at a time.
    bool try_send(KeySeen key) noexcept;
    // The loop's pass: wakes the receiver if it sleeps while records wait.
    // True when this call woke it. Call it from the sender's thread.
    bool wake_if_waiting() noexcept;
    // Takes the oldest record; with none, sleeps until woken by a loop pass or
    // the end of the channel. Empty once the channel is closed and drained.
    // One receiving thread at a time.
    std::optional<KeySeen> receive() noexcept;
    // Takes the oldest record without waiting; empty when none is queued.
    // The receiving thread only.
    std::optional<KeySeen> take() noexcept;
    // Ends the channel: later sends fail, the receiver drains what is queued
    // and then sees the end.
    void close() noexcept;
    std::uint32_t size() const noexcept;
    // The receiver is asleep waiting for a wake-up (it takes nothing until one).
    bool receiver_sleeping() const noexcept;
    // Wake-ups sent by loop passes so far.
    std::uint64_t wakes() const noexcept { return wakes_.load(std::memory_order_relaxed); }

private:
    // What the sender reads shares no cache line with what the receiver
    // writes, so that a send after the receiver has run finds it all in its
    // own core's cache. Room of a cache line's size keeps them apart rather
    // than alignas: an over-aligned channel would need the aligned operator
    // new, which macOS has only from 10.14.
    static constexpr std::size_t line = 64;
    std::array<KeySeen, capacity> slots_{};
    [[maybe_unused]] char after_slots_[line]{};
    std::atomic<std::uint32_t> head_{0};  // next slot to take
    [[maybe_unused]] char after_head_[line]{};
    std::atomic<std::uint32_t> tail_{0};  // next slot to fill
    std::uint32_t head_seen_ = 0;  // the sender's last look at head_: refreshed only when that looks full
    std::atomic<bool> closed_{false};
    [[maybe_unused]] char after_sender_[line]{};
    mutable std::mutex mutex_;
    std::condition_variable wake_cv_;
    bool sleeping_ = false;     // guarded by mutex_
    bool wake_ = false;         // guarded by mutex_
    std::atomic<std::uint64_t> wakes_{0};
};

// The stream: the sending side of one channel (`TX`), the application handle
// (`APP`) and the forwarding thread. The process has one (see `stream()`);
// tests make their own.
class KeyStream {
public:
    KeyStream() = default;
    // Closing the sender lets the forwarding thread drain the queue and end.
    ~KeyStream();
    KeyStream(const KeyStream&) = delete;
    KeyStream& operator=(const KeyStream&) = delete;

    // Sets APP and TX and starts the forwarding thread, once; later calls do
    // nothing. A thread that cannot be started ends the process.
    void init(shell::AppHandle app);
    // Queues `key` for the page without waiting. False when the stream is not
    // started or the queue is full; the record is then lost. Call it from the
    // thread of the loop that calls `loop_pass`.
    bool offer(KeySeen key) noexcept;
    // Once per pass of that loop, before it sleeps: hands what was offered
    // during the pass to the forwarding thread, waking it if it sleeps.
    void loop_pass() noexcept;
    // Wake-ups of the forwarding thread so far.
    std::uint64_t wakes() const noexcept;
    // The forwarding thread sleeps, waiting for a loop pass to wake it.
    bool forwarder_sleeping() const noexcept;
    // The handle stored by the first `init`, or null before it.
    const shell::AppHandle* app() const noexcept { return app_.load(std::memory_order_acquire); }
    // How many forwarding threads have started running for this stream.
    int forwarding_threads() const noexcept { return forwarders_->load(); }

private:
    static void forward(std::shared_ptr<KeyChannel> rx, shell::AppHandle app,
                        std::shared_ptr<std::atomic<int>> started);

    std::mutex init_mutex_;  // init only; never taken by offer or app
    std::unique_ptr<shell::AppHandle> app_cell_;
    std::shared_ptr<KeyChannel> channel_;
    std::atomic<const shell::AppHandle*> app_{nullptr};  // APP
    std::atomic<KeyChannel*> tx_{nullptr};                // TX
    // Shared with the thread, which may outlive a test's stream.
    std::shared_ptr<std::atomic<int>> forwarders_ = std::make_shared<std::atomic<int>>(0);
};

// The process-wide stream; lives until the process ends.
KeyStream& stream();

// Process-wide conveniences over stream().
void init(shell::AppHandle app);
bool offer(KeySeen key) noexcept;
void loop_pass() noexcept;
const shell::AppHandle* app() noexcept;

#ifndef __APPLE__
// Calls loop_pass() on each pass of GLib's default main context, before it
// polls. Idempotent; call it on the thread that runs that context.
void watch_glib_main_loop();
#endif

// True only when QUORVELIN_DIAG is exactly "1"; read at each call.
bool is_diag_mode();

}  // namespace diag
