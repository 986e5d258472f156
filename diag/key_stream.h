// The diagnostic key stream: key events swallowed by the input filter travel
// from the filter's thread to one forwarding thread, which emits each as a
// `hook-key` event to the page.
#pragma once

#include <array>
#include <atomic>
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
// The sender never blocks and never allocates: it writes a slot and publishes
// it by advancing `tail_` (release, read with acquire by the receiver); the
// receiver frees a slot by advancing `head_` (release, read with acquire by the
// sender). A receiver with nothing to take parks on `wake_`; the seq_cst store
// of `tail_` and load of `parked_` on one side, and the seq_cst store of
// `parked_` and load of `tail_` on the other, make sure that either the sender
// sees the receiver parked and wakes it or the receiver sees the new record
// before it parks. The wake-up is a system call only while the receiver is
// actually parked.
class KeyChannel {
public:
    static constexpr std::uint32_t capacity = 64;

    // Queues `key` unless the queue is full or closed. One sending thread at a time.
    bool try_send(KeySeen key) noexcept;
    // Takes the oldest record, waiting without a time limit. Empty once the
    // channel is closed and drained. One receiving thread at a time.
    std::optional<KeySeen> receive() noexcept;
    // Ends the channel: later sends fail, the receiver drains what is queued
    // and then sees the end.
    void close() noexcept;
    std::uint32_t size() const noexcept;

private:
    void wake() noexcept;

    std::array<KeySeen, capacity> slots_{};
    alignas(64) std::atomic<std::uint32_t> head_{0};  // next slot to take
    alignas(64) std::atomic<std::uint32_t> tail_{0};  // next slot to fill
    alignas(64) std::atomic<bool> parked_{false};
    std::atomic<bool> closed_{false};
    std::atomic<std::uint32_t> wake_{0};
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
    // started or the queue is full; the record is then lost.
    bool offer(KeySeen key) noexcept;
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
const shell::AppHandle* app() noexcept;

// True only when QUORVELIN_DIAG is exactly "1"; read at each call.
bool is_diag_mode();

}  // namespace diag
