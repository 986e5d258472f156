#include "input/held_press.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using input::Button;
using input::Fate;
using input::HeldPress;
using input::Point;
using input::Press;

// ---- a seam that records instead of starting threads and posting ----

struct Recorder {
    std::mutex mutex;
    std::deque<Press> waiting;  // press threads asked for, not yet woken
    std::vector<Press> started;
    std::vector<Press> posted;
    std::atomic<bool> post_succeeds{true};
    std::atomic<bool> filtering{true};
    bool start_threads = false;  // really start them (concurrency tests)
    HeldPress* rule = nullptr;
};
Recorder* rec = nullptr;

void record_start(Press press) {
    {
        std::lock_guard<std::mutex> lock(rec->mutex);
        rec->started.push_back(press);
        if (!rec->start_threads) {
            rec->waiting.push_back(press);
            return;
        }
    }
    HeldPress* rule = rec->rule;
    std::thread([rule, press] { rule->deliver(press); }).detach();
}

bool record_post(Press press) {
    if (!rec->post_succeeds) return false;
    std::lock_guard<std::mutex> lock(rec->mutex);
    rec->posted.push_back(press);
    return true;
}

bool is_filtering() { return rec->filtering; }

void no_wait(std::chrono::nanoseconds) {}

constexpr Point press_point{640.5, 400.25};

class HeldPressTest : public testing::Test {
protected:
    void SetUp() override {
        rec = &recorder;
        recorder.rule = &rule;
        rule.set_hold_wait(&no_wait);
    }
    void TearDown() override {
        hold_elapses();  // press threads left waiting by the test end here
        rule.wait_for_press_threads();
        rec = nullptr;
    }

    Fate down(Button b, input::Origin origin = input::Origin::device) {
        return rule.mouse_down(b, origin, [] { return press_point; });
    }

    // The hold ends for every press thread asked for so far, oldest first.
    void hold_elapses() {
        for (;;) {
            Press press;
            {
                std::lock_guard<std::mutex> lock(recorder.mutex);
                if (recorder.waiting.empty()) return;
                press = recorder.waiting.front();
                recorder.waiting.pop_front();
            }
            rule.deliver(press);
        }
    }

    // Posted copies that have not come back through the filter yet.
    std::size_t arrived = 0;

    // Runs one step and answers the fate of the event it fed, if any.
    std::optional<Fate> step(char c) {
        switch (c) {
        case 'L': return down(Button::left);
        case 'R': return down(Button::right);
        case 'l': return rule.mouse_up(Button::left);
        case 'r': return rule.mouse_up(Button::right);
        case 'D':
        case 'E': return rule.drag();
        case 'H': hold_elapses(); return std::nullopt;
        case 'U': rule.reset(); return std::nullopt;
        case 'G': rule.give_up(); return std::nullopt;
        case 'S': {  // the posted copies run through the filter
            std::optional<Fate> last;
            while (arrived < recorder.posted.size())
                last = down(recorder.posted[arrived++].button, input::Origin::own_copy);
            return last;
        }
        default: ADD_FAILURE() << "unknown step " << c; return std::nullopt;
        }
    }

    std::atomic<std::uint8_t> state{input::PRESS_IDLE};
    std::atomic<std::uint8_t> button{0};
    std::atomic<bool> synthetic{false};
    Recorder recorder;
    HeldPress rule{{state, button, synthetic}, {&record_start, &record_post, &is_filtering}};
};

// Steps: L/R left/right down, l/r left/right up, D/E left/right drag,
// H the hold ends for the waiting press threads, S the posted copies arrive,
// U the lock is released, G the backend gives the hold up. Fates: p passed, d dropped, one per event step.
struct Row {
    const char* name;
    const char* steps;
    const char* fates;
    std::size_t threads;
    std::size_t posted;
    std::uint8_t final_state;
};

class StateMachine : public HeldPressTest, public testing::WithParamInterface<Row> {};

TEST_P(StateMachine, EventsMeetTheirFates) {
    const Row& row = GetParam();
    std::string fates;
    for (const char* c = row.steps; *c; ++c) {
        if (*c == ' ') continue;
        if (auto f = step(*c)) fates += *f == Fate::pass ? 'p' : 'd';
    }
    EXPECT_EQ(fates, row.fates);
    EXPECT_EQ(recorder.started.size(), row.threads);
    EXPECT_EQ(recorder.posted.size(), row.posted);
    EXPECT_EQ(state.load(), row.final_state);
    EXPECT_FALSE(synthetic.load()) << "no copy may be left expected";
}

constexpr std::uint8_t idle = input::PRESS_IDLE, held = input::PRESS_HELD, delivered = input::PRESS_DELIVERED;

INSTANTIATE_TEST_SUITE_P(
    Rows, StateMachine,
    testing::Values(
        Row{"ShortClickReachesNothing", "L l H", "dd", 1, 0, idle},
        Row{"HeldLeftPressIsDeliveredWithDragsAndRelease", "L H S D D l", "dpppp", 1, 1, idle},
        Row{"HeldRightPressIsDeliveredTheSameWay", "R H S E r", "dppp", 1, 1, idle},
        Row{"OtherButtonDuringAHeldPressIsDropped", "L R r H S l", "dddpp", 1, 1, idle},
        Row{"OtherButtonAfterDeliveryIsDropped", "L H S R r D l", "dpddpp", 1, 1, idle},
        Row{"DragsBeforeDeliveryAreDropped", "L D E l H", "dddd", 1, 0, idle},
        Row{"SecondDownWhileHeldStartsNoThread", "L L H S l", "ddpp", 1, 1, idle},
        Row{"DragRuleIgnoresTheButton", "L H S E l", "dppp", 1, 1, idle},
        Row{"UpsWithNothingTrackedAreDropped", "l r", "dd", 0, 0, idle},
        Row{"ReleaseOfTheLockBeforeTheHoldPostsNothing", "L U H", "d", 1, 0, idle},
        Row{"ReleaseOfTheLockAfterDeliveryEndsThePress", "L H U D l", "ddd", 1, 1, idle},
        Row{"PressStaysHeldUntilTheHoldEnds", "L D", "dd", 1, 0, held},
        Row{"DeliveredPressStaysUntilItsRelease", "L H S D", "dpp", 1, 1, delivered},
        // A device's press between the post and the copy is dropped; the copy still passes.
        Row{"DownArrivingBeforeTheCopyIsDropped", "L H R S l", "ddpp", 1, 1, idle},
        Row{"SameButtonArrivingBeforeTheCopyIsDropped", "L H L S D l", "ddppp", 1, 1, idle},
        // A copy that arrives after the lock was released is no new press.
        Row{"CopyArrivingAfterTheReleaseStartsNothing", "L H U S L l", "dddd", 2, 1, idle},
        // A press thread is not tied to its press: an earlier short click's thread
        // may deliver a later press early, with the earlier click's button.
        Row{"EarlierThreadMayDeliverALaterPress", "L l R H S r", "dddpp", 2, 1, idle},
        // A release that overtakes the copy ends the press: the copy after it
        // would be a press that nothing releases.
        Row{"CopyArrivingAfterItsReleaseIsDropped", "L H l S", "dpd", 1, 1, idle},
        // A hold given up posts nothing, and a copy already on its way is dropped.
        Row{"HoldGivenUpPostsNothing", "L G H l", "dd", 1, 0, idle},
        Row{"CopyOfAHoldGivenUpIsDropped", "L H G S l", "ddd", 1, 1, idle}),
    [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

TEST_F(HeldPressTest, CopyGoesWhereAndWithTheButtonThePressHad) {
    step('R');
    step('H');
    ASSERT_EQ(recorder.posted.size(), 1u);
    EXPECT_EQ(recorder.posted[0], (Press{Button::right, press_point}));
    EXPECT_EQ(button.load(), 1);
    EXPECT_TRUE(synthetic.load());  // raised until the copy comes back
}

TEST_F(HeldPressTest, LocationIsReadOnlyWhenAPressStarts) {
    int reads = 0;
    auto where = [&] {
        ++reads;
        return press_point;
    };
    rule.mouse_down(Button::left, input::Origin::device, where);
    rule.mouse_down(Button::left, input::Origin::device, where);  // already held
    rule.mouse_down(Button::right, input::Origin::device, where);
    EXPECT_EQ(reads, 1);
}

TEST_F(HeldPressTest, RecordedButtonIsNeverReset) {
    step('R');
    step('r');
    step('H');
    rule.reset();
    EXPECT_EQ(button.load(), 1);
}

TEST_F(HeldPressTest, FailedCopyLowersTheFlagAgain) {
    recorder.post_succeeds = false;
    step('L');
    step('H');
    EXPECT_FALSE(synthetic.load());
    EXPECT_EQ(step('L'), Fate::drop) << "a real press must not pass in place of a copy that never came";
    EXPECT_EQ(state.load(), delivered);
}

TEST_F(HeldPressTest, NoPressStartsOnceTheFilterIsGoing) {
    recorder.filtering = false;
    EXPECT_EQ(step('L'), Fate::drop);
    EXPECT_EQ(state.load(), idle);
    EXPECT_TRUE(recorder.started.empty());
    EXPECT_EQ(rule.press_threads(), 0);
}

TEST_F(HeldPressTest, PressDeliveredAsTheFilterGoesLeavesNothingBehind) {
    step('L');
    recorder.filtering = false;
    step('H');
    EXPECT_TRUE(recorder.posted.empty());
    EXPECT_FALSE(synthetic.load());
    EXPECT_EQ(state.load(), idle);
}

TEST(HeldPressConstants, HoldIsHalfASecond) {
    EXPECT_EQ(input::HOLD_TIME, std::chrono::milliseconds(500));
    EXPECT_EQ(input::PRESS_IDLE, 0);
    EXPECT_EQ(input::PRESS_HELD, 1);
    EXPECT_EQ(input::PRESS_DELIVERED, 2);
}

// ---- real press threads ----

class HeldPressThreads : public HeldPressTest {
protected:
    void SetUp() override {
        HeldPressTest::SetUp();
        recorder.start_threads = true;
    }
};

// Without a test hook the press thread really waits out the hold before it
// delivers (this one test takes the full half second).
TEST_F(HeldPressThreads, DefaultHoldStillDelivers) {
    rule.set_hold_wait(nullptr);
    step('L');
    rule.wait_for_press_threads();
    EXPECT_EQ(recorder.posted.size(), 1u);
    EXPECT_EQ(state.load(), delivered);
}

// A release racing the press thread: whichever comes first wins, and the two
// outcomes never mix.
TEST_F(HeldPressThreads, ReleaseRacingTheHoldHasOneWinner) {
    int delivered_first = 0, released_first = 0;
    for (int i = 0; i < 2000; ++i) {
        step('L');
        const Fate up = rule.mouse_up(Button::left);
        rule.wait_for_press_threads();
        std::size_t posted;
        {
            std::lock_guard<std::mutex> lock(recorder.mutex);
            posted = recorder.posted.size();
            recorder.posted.clear();
        }
        ASSERT_EQ(up == Fate::pass, posted == 1) << "iteration " << i;
        (up == Fate::pass ? delivered_first : released_first) += 1;
        synthetic.store(false);  // the copy would come back through the filter here
        ASSERT_EQ(state.load(), idle);
    }
    EXPECT_EQ(delivered_first + released_first, 2000);
}

}  // namespace
