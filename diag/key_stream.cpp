#include "diag/key_stream.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace diag {
namespace {

using namespace std::chrono_literals;

// The page shows no more pills than this at once; a backlog is cut down to
// its newest presses (and what came after them).
constexpr std::size_t SHOWN_PRESSES = 8;
// After each batch the forwarder rests this long: keys that come closer
// together go in the next batch, and a burst bigger than the queue's room is
// shed rather than sent on as fast as it comes.
constexpr auto BATCH_PAUSE = 100ms;

}  // namespace

std::string to_json(const KeySeen& key) {
    nlohmann::ordered_json j;
    j["vk"] = key.vk;
    j["down"] = key.down;
    return j.dump();
}

bool KeyChannel::try_send(KeySeen key) noexcept {
    if (closed_.load(std::memory_order_relaxed)) return false;
    const std::uint32_t tail = tail_.load(std::memory_order_relaxed);
    // head_ is written by the receiver's core; reading it at each send would
    // fetch its cache line across cores. A full look is checked again.
    if (tail - head_seen_ == capacity) {
        head_seen_ = head_.load(std::memory_order_acquire);
        if (tail - head_seen_ == capacity) return false;
    }
    slots_[tail % capacity] = key;
    tail_.store(tail + 1, std::memory_order_release);
    return true;
}

bool KeyChannel::wake_if_waiting() noexcept {
    if (tail_.load(std::memory_order_acquire) == head_.load(std::memory_order_acquire)) return false;
    // Under the mutex: a receiver that is not asleep yet checks the queue
    // under it too, and so sees what this pass saw.
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!sleeping_ || wake_) return false;
        wake_ = true;
    }
    wakes_.fetch_add(1, std::memory_order_relaxed);
    wake_cv_.notify_one();
    return true;
}

std::optional<KeySeen> KeyChannel::take() noexcept {
    const std::uint32_t head = head_.load(std::memory_order_relaxed);
    if (head == tail_.load(std::memory_order_acquire)) return std::nullopt;
    const KeySeen key = slots_[head % capacity];
    head_.store(head + 1, std::memory_order_release);
    return key;
}

std::optional<KeySeen> KeyChannel::receive() noexcept {
    for (;;) {
        if (const std::optional<KeySeen> key = take()) return key;
        const std::uint32_t head = head_.load(std::memory_order_relaxed);
        std::unique_lock<std::mutex> lock(mutex_);
        if (head != tail_.load(std::memory_order_acquire)) continue;
        if (closed_.load(std::memory_order_relaxed)) {
            // Sends before the close are published before it.
            if (head != tail_.load(std::memory_order_acquire)) continue;
            return std::nullopt;
        }
        sleeping_ = true;
        wake_cv_.wait(lock, [this] { return wake_ || closed_.load(std::memory_order_relaxed); });
        sleeping_ = false;
        wake_ = false;
    }
}

void KeyChannel::close() noexcept {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        closed_.store(true, std::memory_order_seq_cst);
    }
    wake_cv_.notify_one();
}

std::uint32_t KeyChannel::size() const noexcept {
    return tail_.load(std::memory_order_acquire) - head_.load(std::memory_order_acquire);
}

bool KeyChannel::receiver_sleeping() const noexcept {
    std::lock_guard<std::mutex> guard(mutex_);
    return sleeping_ && !wake_;
}

KeyStream::~KeyStream() {
    if (KeyChannel* tx = tx_.exchange(nullptr)) tx->close();
}

void KeyStream::init(shell::AppHandle app) {
    std::lock_guard<std::mutex> guard(init_mutex_);
    if (tx_.load(std::memory_order_acquire)) return;
    if (!app_.load(std::memory_order_acquire)) {
        app_cell_ = std::make_unique<shell::AppHandle>(app);
        app_.store(app_cell_.get(), std::memory_order_release);
    }
    channel_ = std::make_shared<KeyChannel>();
    tx_.store(channel_.get(), std::memory_order_release);
    try {
        std::thread(forward, channel_, std::move(app), forwarders_).detach();
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "failed to spawn thread: %s\n", e.what());
        std::abort();
    }
}

bool KeyStream::offer(KeySeen key) noexcept {
    KeyChannel* tx = tx_.load(std::memory_order_acquire);
    return tx && tx->try_send(key);
}

void KeyStream::loop_pass() noexcept {
    if (KeyChannel* tx = tx_.load(std::memory_order_acquire)) tx->wake_if_waiting();
}

std::uint64_t KeyStream::wakes() const noexcept {
    const KeyChannel* tx = tx_.load(std::memory_order_acquire);
    return tx ? tx->wakes() : 0;
}

bool KeyStream::forwarder_sleeping() const noexcept {
    const KeyChannel* tx = tx_.load(std::memory_order_acquire);
    return tx && tx->receiver_sleeping();
}

namespace {

// Where the part of `batch` that is sent begins: at its eighth press from
// the end, or at its start when it has fewer.
std::size_t shed_from(const std::vector<KeySeen>& batch) {
    std::size_t presses = 0;
    for (std::size_t i = batch.size(); i-- > 0;)
        if (batch[i].down && ++presses == SHOWN_PRESSES) return i;
    return 0;
}

}  // namespace

void KeyStream::forward(std::shared_ptr<KeyChannel> rx, shell::AppHandle app,
                        std::shared_ptr<std::atomic<int>> started) {
    started->fetch_add(1);
    std::vector<KeySeen> batch;
    batch.reserve(KeyChannel::capacity);
    while (const std::optional<KeySeen> key = rx->receive()) {
        batch.assign(1, *key);
        while (const std::optional<KeySeen> more = rx->take()) batch.push_back(*more);
        for (std::size_t i = shed_from(batch); i < batch.size(); ++i) {
            try {
                app.emit_json("hook-key", to_json(batch[i]));
            } catch (...) {
                // A record that cannot be sent is lost; the next one goes as usual.
            }
        }
        // What comes meanwhile waits in the queue, and what finds it full is
        // lost: a cloth's backlog is shed here rather than queued in the page.
        std::this_thread::sleep_for(BATCH_PAUSE);
    }
}

KeyStream& stream() {
    // Never destroyed: the forwarding thread runs until the process ends.
    static KeyStream* const process_stream = new KeyStream;
    return *process_stream;
}

void init(shell::AppHandle app) { stream().init(std::move(app)); }

bool offer(KeySeen key) noexcept { return stream().offer(key); }

void loop_pass() noexcept { stream().loop_pass(); }

const shell::AppHandle* app() noexcept { return stream().app(); }

bool is_diag_mode() {
    const char* value = std::getenv("QUORVELIN_DIAG");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

}  // namespace diag
