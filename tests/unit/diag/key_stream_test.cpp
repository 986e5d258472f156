#include "diag/key_stream.h"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#ifndef __APPLE__
#include <glib.h>
#endif

#include "tests/support/fake_app.h"

namespace {

using diag::KeyChannel;
using diag::KeySeen;
using diag::KeyStream;
using testing_support::FakeRuntime;

std::string json(std::uint32_t vk, bool down) { return diag::to_json(KeySeen{vk, down}); }

// Waits, with a generous limit, for `done`.
template <class F>
bool until(F done) {
    const auto limit = std::chrono::steady_clock::now() + testing_support::patience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// ---- the record's JSON form ----

struct JsonCase {
    KeySeen key;
    const char* text;
};

class KeySeenJson : public testing::TestWithParam<JsonCase> {};

TEST_P(KeySeenJson, IsTheExactObject) {
    EXPECT_EQ(diag::to_json(GetParam().key), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Records, KeySeenJson,
                         testing::Values(JsonCase{{0, true}, R"({"vk":0,"down":true})"},
                                         JsonCase{{0, false}, R"({"vk":0,"down":false})"},
                                         JsonCase{{57, true}, R"({"vk":57,"down":true})"},
                                         JsonCase{{4294967295u, false},
                                                  R"({"vk":4294967295,"down":false})"}),
                         [](const testing::TestParamInfo<JsonCase>& info) {
                             return "case" + std::to_string(info.index);
                         });

// ---- the diagnostics switch ----

struct DiagCase {
    const char* value;  // null: unset
    bool expected;
};

class DiagMode : public testing::TestWithParam<DiagCase> {
protected:
    void TearDown() override { unsetenv("QUORVELIN_DIAG"); }
};

TEST_P(DiagMode, OnlyExactlyOneSwitchesItOn) {
    if (GetParam().value)
        setenv("QUORVELIN_DIAG", GetParam().value, 1);
    else
        unsetenv("QUORVELIN_DIAG");
    EXPECT_EQ(diag::is_diag_mode(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Values, DiagMode,
                         testing::Values(DiagCase{nullptr, false}, DiagCase{"1", true},
                                         DiagCase{"true", false}, DiagCase{"yes", false},
                                         DiagCase{"0", false}, DiagCase{"01", false},
                                         DiagCase{"", false}, DiagCase{"1 ", false},
                                         DiagCase{" 1", false}, DiagCase{"\xff", false},
                                         DiagCase{"\x31\xff", false}),
                         [](const testing::TestParamInfo<DiagCase>& info) {
                             return "case" + std::to_string(info.index);
                         });

TEST(DiagModeSwitch, IsReadAtEachCall) {
    setenv("QUORVELIN_DIAG", "1", 1);
    EXPECT_TRUE(diag::is_diag_mode());
    setenv("QUORVELIN_DIAG", "2", 1);
    EXPECT_FALSE(diag::is_diag_mode());
    unsetenv("QUORVELIN_DIAG");
}

// ---- the channel ----

TEST(KeyChannelTest, HoldsSixtyFourAndRefusesTheNext) {
    KeyChannel channel;
    for (std::uint32_t i = 0; i < KeyChannel::capacity; ++i) EXPECT_TRUE(channel.try_send({i, true})) << i;
    EXPECT_FALSE(channel.try_send({999, true}));
    EXPECT_EQ(channel.size(), 64u);
    for (std::uint32_t i = 0; i < KeyChannel::capacity; ++i) EXPECT_EQ(channel.receive(), (KeySeen{i, true}));
    EXPECT_EQ(channel.size(), 0u);
}

TEST(KeyChannelTest, KeepsOrderAcrossManyWrapArounds) {
    KeyChannel channel;
    std::uint32_t next_in = 0, next_out = 0;
    for (int round = 0; round < 50; ++round) {
        const int burst = 1 + (round * 7) % 64;
        for (int i = 0; i < burst; ++i) ASSERT_TRUE(channel.try_send({next_in++, i % 2 == 0}));
        for (int i = 0; i < burst; ++i) {
            const auto got = channel.receive();
            ASSERT_TRUE(got);
            EXPECT_EQ(got->vk, next_out++);
        }
    }
}

TEST(KeyChannelTest, ClosedChannelDrainsThenEnds) {
    KeyChannel channel;
    ASSERT_TRUE(channel.try_send({1, true}));
    ASSERT_TRUE(channel.try_send({2, false}));
    channel.close();
    EXPECT_FALSE(channel.try_send({3, true}));
    EXPECT_EQ(channel.receive(), (KeySeen{1, true}));
    EXPECT_EQ(channel.receive(), (KeySeen{2, false}));
    EXPECT_EQ(channel.receive(), std::nullopt);
}

TEST(KeyChannelTest, CloseWakesASleepingReceiver) {
    KeyChannel channel;
    std::optional<KeySeen> got = KeySeen{7, true};
    std::thread receiver([&] { got = channel.receive(); });
    ASSERT_TRUE(until([&] { return channel.receiver_sleeping(); }));
    channel.close();
    receiver.join();
    EXPECT_EQ(got, std::nullopt);
}

// A receiver on its own thread that keeps what it takes.
struct Receiver {
    KeyChannel& channel;
    std::mutex lock;
    std::vector<KeySeen> got;
    std::thread thread{[this] {
        while (auto key = channel.receive()) {
            std::lock_guard<std::mutex> guard(lock);
            got.push_back(*key);
        }
    }};
    explicit Receiver(KeyChannel& c) : channel(c) {}
    ~Receiver() {
        channel.close();
        thread.join();
    }
    std::size_t count() {
        std::lock_guard<std::mutex> guard(lock);
        return got.size();
    }
    std::vector<KeySeen> taken() {
        std::lock_guard<std::mutex> guard(lock);
        return got;
    }
};

// Sending only queues: a sleeping receiver stays asleep, with the records
// waiting, until a loop pass; the pass wakes it once, and a second pass
// before it has run, or a pass with nothing waiting, wakes nothing.
TEST(KeyChannelTest, OnlyALoopPassWakesTheReceiverOncePerPass) {
    KeyChannel channel;
    Receiver receiver(channel);
    ASSERT_TRUE(until([&] { return channel.receiver_sleeping(); }));
    EXPECT_FALSE(channel.wake_if_waiting()) << "nothing waits";

    for (std::uint32_t i = 0; i < 3; ++i) ASSERT_TRUE(channel.try_send({i, true}));
    EXPECT_TRUE(channel.receiver_sleeping()) << "a send woke the receiver";
    EXPECT_EQ(channel.size(), 3u);
    EXPECT_EQ(receiver.count(), 0u);
    EXPECT_EQ(channel.wakes(), 0u);

    EXPECT_TRUE(channel.wake_if_waiting());
    // Whether or not the receiver has run meanwhile: it is woken already,
    // awake, or has taken everything.
    EXPECT_FALSE(channel.wake_if_waiting());
    ASSERT_TRUE(until([&] { return receiver.count() == 3; }));
    EXPECT_EQ(receiver.taken(), (std::vector<KeySeen>{{0, true}, {1, true}, {2, true}}));
    ASSERT_TRUE(until([&] { return channel.receiver_sleeping(); }));
    EXPECT_EQ(channel.wakes(), 1u);
    EXPECT_FALSE(channel.wake_if_waiting()) << "a pass with nothing waiting";
    EXPECT_EQ(channel.wakes(), 1u);

    ASSERT_TRUE(channel.try_send({9, false}));
    EXPECT_TRUE(channel.wake_if_waiting());
    ASSERT_TRUE(until([&] { return receiver.count() == 4; }));
    EXPECT_EQ(channel.wakes(), 2u);
}

// A burst of 65 in one pass: 64 queue, the 65th is refused without waiting,
// and the pass delivers the 64 in order.
TEST(KeyChannelTest, OnePassDeliversABoundedBurstInOrder) {
    KeyChannel channel;
    Receiver receiver(channel);
    ASSERT_TRUE(until([&] { return channel.receiver_sleeping(); }));
    std::vector<KeySeen> expected;
    for (std::uint32_t i = 0; i < 64; ++i) {
        ASSERT_TRUE(channel.try_send({i, i % 2 == 0})) << i;
        expected.push_back({i, i % 2 == 0});
    }
    EXPECT_FALSE(channel.try_send({64, true}));
    EXPECT_TRUE(channel.wake_if_waiting());
    ASSERT_TRUE(until([&] { return receiver.count() == 64; }));
    EXPECT_EQ(receiver.taken(), expected);
    EXPECT_TRUE(channel.try_send({65, true})) << "room again once drained";
}

// A sender racing a receiver that sleeps whenever the queue runs dry, one pass
// after each burst: every accepted record arrives once, in order, and no pass
// is lost (a lost one would leave records waiting and the round timing out).
TEST(KeyChannelTest, SenderPassesAndSleepingReceiverLoseNothing) {
    KeyChannel channel;
    std::vector<std::uint32_t> accepted;
    {
        Receiver receiver(channel);
        std::uint32_t next = 0;
        for (int round = 0; round < 3000; ++round) {
            const int burst = 1 + (round * 7) % 70;
            for (int i = 0; i < burst; ++i, ++next)
                if (channel.try_send({next, true})) accepted.push_back(next);
            channel.wake_if_waiting();
            ASSERT_TRUE(until([&] { return channel.size() == 0; })) << "round " << round;
        }
        ASSERT_TRUE(until([&] { return receiver.count() == accepted.size(); }));
        std::vector<std::uint32_t> received;
        for (const KeySeen& key : receiver.taken()) received.push_back(key.vk);
        EXPECT_EQ(received, accepted);
    }
    EXPECT_GT(channel.wakes(), 0u);
}

// ---- the stream ----

struct StreamFixture : testing::Test {
    std::shared_ptr<FakeRuntime> runtime = std::make_shared<FakeRuntime>();
    shell::AppHandle handle{runtime};
};

using KeyStreamTest = StreamFixture;

TEST_F(KeyStreamTest, NothingIsOfferedBeforeInit) {
    KeyStream stream;
    EXPECT_FALSE(stream.offer({1, true}));
    EXPECT_EQ(stream.app(), nullptr);
    stream.init(handle);
    ASSERT_TRUE(stream.offer({2, false}));
    stream.loop_pass();
    ASSERT_TRUE(runtime->wait_for_emitted(1));
    EXPECT_EQ(runtime->payloads_of("hook-key"), std::vector<std::string>{json(2, false)});
}

// With the forwarding thread held inside the emit of a first record, a burst
// of 65 queues 64 and the 65th is lost; of the queued ones the newest eight
// presses go out, with what came after them, in order.
TEST_F(KeyStreamTest, BurstWhileStalledIsShedToTheNewestEightPresses) {
    KeyStream stream;
    stream.init(handle);
    runtime->hold_emits();
    ASSERT_TRUE(stream.offer({1000, true}));
    stream.loop_pass();
    ASSERT_TRUE(runtime->wait_for_emit_calls(1));  // the thread is now stalled

    std::vector<bool> queued;
    for (std::uint32_t i = 0; i < 65; ++i) queued.push_back(stream.offer({i, i % 2 == 0}));
    for (std::uint32_t i = 0; i < 64; ++i) EXPECT_TRUE(queued[i]) << i;
    EXPECT_FALSE(queued[64]);
    stream.loop_pass();

    runtime->release_emits();
    ASSERT_TRUE(runtime->wait_for_emitted(17));
    ASSERT_TRUE(stream.offer({2000, false}));  // a marker after the burst
    stream.loop_pass();
    ASSERT_TRUE(runtime->wait_for_emitted(18));

    // Presses are the even ones: the eighth from the end is 48.
    std::vector<std::string> expected{json(1000, true)};
    for (std::uint32_t i = 48; i < 64; ++i) expected.push_back(json(i, i % 2 == 0));
    expected.push_back(json(2000, false));
    EXPECT_EQ(runtime->payloads_of("hook-key"), expected);
    for (const auto& e : runtime->emitted()) EXPECT_EQ(e.event, "hook-key");
}

TEST_F(KeyStreamTest, SecondInitStartsNoThreadAndKeepsTheHandle) {
    auto other = std::make_shared<FakeRuntime>();
    KeyStream stream;
    stream.init(handle);
    const shell::AppHandle* first = stream.app();
    ASSERT_NE(first, nullptr);
    stream.init(shell::AppHandle(other));
    EXPECT_EQ(stream.app(), first);

    ASSERT_TRUE(stream.offer({5, true}));
    stream.loop_pass();
    ASSERT_TRUE(runtime->wait_for_emitted(1));
    EXPECT_EQ(stream.forwarding_threads(), 1);
    EXPECT_TRUE(other->emitted().empty());
    // The stored handle is the first one: emitting through it reaches the first runtime.
    EXPECT_TRUE(first->emit_json("probe", "null"));
    EXPECT_EQ(runtime->payloads_of("probe").size(), 1u);
}

TEST_F(KeyStreamTest, AFailedEmitLosesOnlyItsRecord) {
    KeyStream stream;
    stream.init(handle);
    runtime->fail_next_emit();
    ASSERT_TRUE(stream.offer({1, true}));
    stream.loop_pass();
    ASSERT_TRUE(runtime->wait_for_emit_calls(1));
    runtime->throw_next_emit();
    ASSERT_TRUE(stream.offer({2, true}));
    stream.loop_pass();
    ASSERT_TRUE(runtime->wait_for_emit_calls(2));
    ASSERT_TRUE(stream.offer({3, false}));
    stream.loop_pass();
    ASSERT_TRUE(runtime->wait_for_emitted(1));
    EXPECT_EQ(runtime->payloads_of("hook-key"), std::vector<std::string>{json(3, false)});
}

TEST_F(KeyStreamTest, EndingTheStreamEndsItsThread) {
    const long before = runtime.use_count();
    {
        KeyStream stream;
        stream.init(handle);
        ASSERT_TRUE(stream.offer({9, true}));
        stream.loop_pass();
        ASSERT_TRUE(runtime->wait_for_emitted(1));
    }
    // The thread's copy of the handle goes when the thread ends.
    for (int i = 0; i < 20000 && runtime.use_count() > before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(runtime.use_count(), before);
}

// ---- the process-wide stream ----

// The runtime the process-wide stream is started with, whichever test starts it.
const std::shared_ptr<FakeRuntime>& process_runtime() {
    static const auto runtime = std::make_shared<FakeRuntime>();
    return runtime;
}

TEST(ProcessStream, InitIsIdempotentAndAppIsSetOnce) {
    const std::shared_ptr<FakeRuntime>& first = process_runtime();
    auto second = std::make_shared<FakeRuntime>();
    EXPECT_FALSE(diag::offer({1, true}));  // not started yet in this process
    diag::init(shell::AppHandle(first));
    const shell::AppHandle* app = diag::app();
    ASSERT_NE(app, nullptr);
    diag::init(shell::AppHandle(second));
    EXPECT_EQ(diag::app(), app);
    ASSERT_TRUE(diag::offer({42, false}));
    diag::loop_pass();
    ASSERT_TRUE(first->wait_for_emitted(1));
    EXPECT_EQ(diag::stream().forwarding_threads(), 1);
    EXPECT_EQ(first->payloads_of("hook-key"), std::vector<std::string>{json(42, false)});
    EXPECT_TRUE(second->emitted().empty());
}

#ifndef __APPLE__  // the Mac's main loop is AppKit's; its watch is macos/key_stream_wake
// Keys offered while the forwarding thread sleeps wait for the loop: one
// pass of GLib's default main context hands them over, in order, with one
// wake-up.
TEST(ProcessStream, GlibMainLoopPassHandsOverWhatWaits) {
    const std::shared_ptr<FakeRuntime>& runtime = process_runtime();
    diag::init(shell::AppHandle(runtime));  // or already started with it
    diag::watch_glib_main_loop();
    diag::watch_glib_main_loop();  // a second call adds no second source
    ASSERT_TRUE(until([] { return diag::stream().forwarder_sleeping(); }));
    const std::uint64_t wakes = diag::stream().wakes();
    ASSERT_TRUE(diag::offer({70, true}));
    ASSERT_TRUE(diag::offer({70, false}));
    EXPECT_TRUE(diag::stream().forwarder_sleeping()) << "an offer woke the thread";
    EXPECT_EQ(diag::stream().wakes(), wakes);
    g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(diag::stream().wakes(), wakes + 1);
    ASSERT_TRUE(until([&] {
        const auto keys = runtime->payloads_of("hook-key");
        return keys.size() >= 2 && keys[keys.size() - 2] == json(70, true) && keys.back() == json(70, false);
    }));
    ASSERT_TRUE(until([] { return diag::stream().forwarder_sleeping(); }));
    g_main_context_iteration(nullptr, FALSE);  // nothing waits: no wake-up
    EXPECT_EQ(diag::stream().wakes(), wakes + 1);
}
#endif

}  // namespace
