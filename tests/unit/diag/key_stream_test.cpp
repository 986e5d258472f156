#include "diag/key_stream.h"

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/fake_app.h"

namespace {

using diag::KeyChannel;
using diag::KeySeen;
using diag::KeyStream;
using testing_support::FakeRuntime;

std::string json(std::uint32_t vk, bool down) { return diag::to_json(KeySeen{vk, down}); }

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

TEST(KeyChannelTest, CloseWakesAParkedReceiver) {
    KeyChannel channel;
    std::optional<KeySeen> got = KeySeen{7, true};
    std::thread receiver([&] { got = channel.receive(); });
    channel.close();
    receiver.join();
    EXPECT_EQ(got, std::nullopt);
}

// One sender racing one receiver that parks whenever the queue runs dry: every
// accepted record arrives once, in order, and no wake-up is lost (a lost one
// would leave the receiver parked and the join hanging).
TEST(KeyChannelTest, SenderAndParkingReceiverLoseNothing) {
    KeyChannel channel;
    constexpr std::uint32_t total = 200000;
    std::vector<std::uint32_t> received;
    received.reserve(total);
    std::thread receiver([&] {
        while (auto key = channel.receive()) received.push_back(key->vk);
    });
    std::vector<std::uint32_t> accepted;
    accepted.reserve(total);
    for (std::uint32_t i = 0; i < total; ++i) {
        if (channel.try_send({i, true})) accepted.push_back(i);
        if (i % 1024 == 0) std::this_thread::yield();  // let the receiver run dry and park
    }
    channel.close();
    receiver.join();
    EXPECT_EQ(received, accepted);
    EXPECT_GT(accepted.size(), 0u);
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
    ASSERT_TRUE(runtime->wait_for_emitted(1));
    EXPECT_EQ(runtime->payloads_of("hook-key"), std::vector<std::string>{json(2, false)});
}

// With the forwarding thread held inside the emit of a first record, a burst
// of 65 queues 64; the 65th is lost and the queued ones go out in order.
TEST_F(KeyStreamTest, BurstWhileStalledKeepsSixtyFourInOrder) {
    KeyStream stream;
    stream.init(handle);
    runtime->hold_emits();
    ASSERT_TRUE(stream.offer({1000, true}));
    ASSERT_TRUE(runtime->wait_for_emit_calls(1));  // the thread is now stalled

    std::vector<bool> queued;
    for (std::uint32_t i = 0; i < 65; ++i) queued.push_back(stream.offer({i, i % 2 == 0}));
    for (std::uint32_t i = 0; i < 64; ++i) EXPECT_TRUE(queued[i]) << i;
    EXPECT_FALSE(queued[64]);

    runtime->release_emits();
    ASSERT_TRUE(runtime->wait_for_emitted(65));
    ASSERT_TRUE(stream.offer({2000, false}));  // a marker after the burst
    ASSERT_TRUE(runtime->wait_for_emitted(66));

    std::vector<std::string> expected{json(1000, true)};
    for (std::uint32_t i = 0; i < 64; ++i) expected.push_back(json(i, i % 2 == 0));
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
    ASSERT_TRUE(runtime->wait_for_emit_calls(1));
    runtime->throw_next_emit();
    ASSERT_TRUE(stream.offer({2, true}));
    ASSERT_TRUE(runtime->wait_for_emit_calls(2));
    ASSERT_TRUE(stream.offer({3, false}));
    ASSERT_TRUE(runtime->wait_for_emitted(1));
    EXPECT_EQ(runtime->payloads_of("hook-key"), std::vector<std::string>{json(3, false)});
}

TEST_F(KeyStreamTest, EndingTheStreamEndsItsThread) {
    const long before = runtime.use_count();
    {
        KeyStream stream;
        stream.init(handle);
        ASSERT_TRUE(stream.offer({9, true}));
        ASSERT_TRUE(runtime->wait_for_emitted(1));
    }
    // The thread's copy of the handle goes when the thread ends.
    for (int i = 0; i < 20000 && runtime.use_count() > before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(runtime.use_count(), before);
}

// ---- the process-wide stream ----

TEST(ProcessStream, InitIsIdempotentAndAppIsSetOnce) {
    auto first = std::make_shared<FakeRuntime>();
    auto second = std::make_shared<FakeRuntime>();
    EXPECT_FALSE(diag::offer({1, true}));  // not started yet in this process
    diag::init(shell::AppHandle(first));
    const shell::AppHandle* app = diag::app();
    ASSERT_NE(app, nullptr);
    diag::init(shell::AppHandle(second));
    EXPECT_EQ(diag::app(), app);
    ASSERT_TRUE(diag::offer({42, false}));
    ASSERT_TRUE(first->wait_for_emitted(1));
    EXPECT_EQ(diag::stream().forwarding_threads(), 1);
    EXPECT_EQ(first->payloads_of("hook-key"), std::vector<std::string>{json(42, false)});
    EXPECT_TRUE(second->emitted().empty());
}

}  // namespace
