// The filter in front of GTK: which events go on, which keys are offered to
// the key stream, and the held-press rule as GDK events walk through it.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "linux/event_filter.h"

namespace {

using linux_lock::EventFilter;
using linux_lock::EventKind;

// ---- events ----

struct Event {
    GdkEvent* raw;
    explicit Event(GdkEventType type) : raw(gdk_event_new(type)) {}
    ~Event() { gdk_event_free(raw); }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
};

// The caller owns the event; feed() frees it. The position goes into the root coordinates, and the
// window-relative ones stay zero.
GdkEvent* button_event(GdkEventType type, guint button, double x = 0, double y = 0) {
    GdkEvent* e = gdk_event_new(type);
    e->button.button = button;
    e->button.x_root = x;
    e->button.y_root = y;
    return e;
}

// `state` is the mask of buttons and modifiers held during the motion, which is what tells a drag
// from a move.
GdkEvent* motion_event(guint state, double x = 0, double y = 0) {
    GdkEvent* e = gdk_event_new(GDK_MOTION_NOTIFY);
    e->motion.state = state;
    e->motion.x_root = x;
    e->motion.y_root = y;
    return e;
}

// A touchscreen of the tests' own: GDK's devices are made by its backends,
// so a type of ours stands in, with nothing but its kind.
GdkDevice* touchscreen() {
    // Made once and kept for the life of the process, because a type name can be registered a
    // single time.
    static GdkDevice* device = [] {
        GTypeQuery parent;
        // GDK does not publish the layout of its device structures, so the sizes for the subclass
        // are asked of the type system. The subclass adds no fields and is not abstract, so it can
        // be instantiated.
        g_type_query(GDK_TYPE_DEVICE, &parent);
        const GType type = g_type_register_static_simple(GDK_TYPE_DEVICE, "QuorvelinTestTouchscreen", parent.class_size,
                                                         nullptr, parent.instance_size, nullptr, GTypeFlags(0));
        return GDK_DEVICE(g_object_new(type, "input-source", GDK_SOURCE_TOUCHSCREEN, "type", GDK_DEVICE_TYPE_SLAVE,
                                       nullptr));
    }();
    return device;
}

// What GDK makes up from the first finger of a touch: a button event or a
// motion whose device is the touchscreen.
GdkEvent* touched(GdkEvent* e) {
    // Sets the source device, the physical one behind the event. The same event is returned, so
    // the call can be wrapped around a maker without changing who owns it.
    gdk_event_set_source_device(e, touchscreen());
    return e;
}

// Only the hardware code is filled in; the key symbol stays zero, so a test that passes cannot be
// relying on the symbol.
GdkEvent* key_event(GdkEventType type, guint16 keycode) {
    GdkEvent* e = gdk_event_new(type);
    e->key.hardware_keycode = keycode;
    return e;
}

// ---- classification ----

struct KindCase {
    // A row for both classification suites; `button` and `state` matter only for the event types
    // that have them.
    const char* name;
    GdkEventType type;
    guint button;  // button events
    guint state;   // motion events
    EventKind kind;
};
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class Classify : public testing::TestWithParam<KindCase> {};

TEST_P(Classify, EventKind) {
    const KindCase& c = GetParam();
    GdkEvent* e = gdk_event_new(c.type);
    // GdkEvent is a union, so the button is written just for types that are button events; on
    // another type it would land in unrelated fields.
    if (c.type == GDK_BUTTON_PRESS || c.type == GDK_BUTTON_RELEASE || c.type == GDK_2BUTTON_PRESS)
        e->button.button = c.button;
    if (c.type == GDK_MOTION_NOTIFY) e->motion.state = c.state;
    EXPECT_EQ(linux_lock::classify(e), c.kind);
    gdk_event_free(e);
}

// What GDK makes up from a touch of the screen: a press, its drags and its
// release, none of them the way out.
class ClassifyTouch : public testing::TestWithParam<KindCase> {};

TEST_P(ClassifyTouch, IsNeverAPressOrADrag) {
    const KindCase& c = GetParam();
    GdkEvent* e = gdk_event_new(c.type);
    if (c.type == GDK_BUTTON_PRESS || c.type == GDK_BUTTON_RELEASE) e->button.button = c.button;
    if (c.type == GDK_MOTION_NOTIFY) e->motion.state = c.state;
    // The second argument says that the event was made from a touch. The rows below pair with
    // those of Classify: a left press is press_left there and swallowed here, a left drag is drag
    // there and move here.
    EXPECT_EQ(linux_lock::classify(e, true), c.kind);
    gdk_event_free(e);
}

// Key presses and focus changes keep their kind: being touched matters for the button and motion
// rows alone.
INSTANTIATE_TEST_SUITE_P(
    Events, ClassifyTouch,
    testing::Values(KindCase{"left_press", GDK_BUTTON_PRESS, 1, 0, EventKind::swallowed},
                    KindCase{"left_release", GDK_BUTTON_RELEASE, 1, 0, EventKind::swallowed},
                    KindCase{"right_press", GDK_BUTTON_PRESS, 3, 0, EventKind::swallowed},
                    KindCase{"left_drag", GDK_MOTION_NOTIFY, 0, GDK_BUTTON1_MASK, EventKind::move},
                    KindCase{"move", GDK_MOTION_NOTIFY, 0, 0, EventKind::move},
                    KindCase{"touch_begin", GDK_TOUCH_BEGIN, 0, 0, EventKind::swallowed},
                    KindCase{"touch_cancel", GDK_TOUCH_CANCEL, 0, 0, EventKind::swallowed},
                    KindCase{"key_press", GDK_KEY_PRESS, 0, 0, EventKind::key_down},
                    KindCase{"focus", GDK_FOCUS_CHANGE, 0, 0, EventKind::other}),
    [](const testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

// Buttons 1 and 3 have kinds of their own, while 2, 8 and 9 are swallowed. A motion is a drag when
// the left or right button is in its mask, even with the middle one beside it; the middle button
// alone or Shift leaves it a move.
INSTANTIATE_TEST_SUITE_P(
    Events, Classify,
    testing::Values(
        KindCase{"key_press", GDK_KEY_PRESS, 0, 0, EventKind::key_down},
        KindCase{"key_release", GDK_KEY_RELEASE, 0, 0, EventKind::key_up},
        KindCase{"left_press", GDK_BUTTON_PRESS, 1, 0, EventKind::press_left},
        KindCase{"right_press", GDK_BUTTON_PRESS, 3, 0, EventKind::press_right},
        KindCase{"left_release", GDK_BUTTON_RELEASE, 1, 0, EventKind::release_left},
        KindCase{"right_release", GDK_BUTTON_RELEASE, 3, 0, EventKind::release_right},
        KindCase{"middle_press", GDK_BUTTON_PRESS, 2, 0, EventKind::swallowed},
        KindCase{"middle_release", GDK_BUTTON_RELEASE, 2, 0, EventKind::swallowed},
        KindCase{"back_press", GDK_BUTTON_PRESS, 8, 0, EventKind::swallowed},
        KindCase{"forward_release", GDK_BUTTON_RELEASE, 9, 0, EventKind::swallowed},
        KindCase{"double_click", GDK_2BUTTON_PRESS, 1, 0, EventKind::swallowed},
        KindCase{"triple_click", GDK_3BUTTON_PRESS, 1, 0, EventKind::swallowed},
        KindCase{"move", GDK_MOTION_NOTIFY, 0, 0, EventKind::move},
        KindCase{"move_with_shift", GDK_MOTION_NOTIFY, 0, GDK_SHIFT_MASK, EventKind::move},
        KindCase{"left_drag", GDK_MOTION_NOTIFY, 0, GDK_BUTTON1_MASK, EventKind::drag},
        KindCase{"right_drag", GDK_MOTION_NOTIFY, 0, GDK_BUTTON3_MASK, EventKind::drag},
        KindCase{"middle_drag", GDK_MOTION_NOTIFY, 0, GDK_BUTTON2_MASK, EventKind::move},
        KindCase{"left_and_middle_drag", GDK_MOTION_NOTIFY, 0, GDK_BUTTON1_MASK | GDK_BUTTON2_MASK,
                 EventKind::drag},
        KindCase{"scroll", GDK_SCROLL, 0, 0, EventKind::swallowed},
        KindCase{"touch_begin", GDK_TOUCH_BEGIN, 0, 0, EventKind::swallowed},
        KindCase{"touch_update", GDK_TOUCH_UPDATE, 0, 0, EventKind::swallowed},
        KindCase{"touch_end", GDK_TOUCH_END, 0, 0, EventKind::swallowed},
        KindCase{"touch_cancel", GDK_TOUCH_CANCEL, 0, 0, EventKind::swallowed},
        KindCase{"swipe", GDK_TOUCHPAD_SWIPE, 0, 0, EventKind::swallowed},
        KindCase{"pinch", GDK_TOUCHPAD_PINCH, 0, 0, EventKind::swallowed},
        KindCase{"proximity_in", GDK_PROXIMITY_IN, 0, 0, EventKind::swallowed},
        KindCase{"proximity_out", GDK_PROXIMITY_OUT, 0, 0, EventKind::swallowed},
        KindCase{"pad_button", GDK_PAD_BUTTON_PRESS, 0, 0, EventKind::swallowed},
        KindCase{"pad_ring", GDK_PAD_RING, 0, 0, EventKind::swallowed},
        KindCase{"pad_strip", GDK_PAD_STRIP, 0, 0, EventKind::swallowed},
        KindCase{"pad_group_mode", GDK_PAD_GROUP_MODE, 0, 0, EventKind::swallowed},
        KindCase{"expose", GDK_EXPOSE, 0, 0, EventKind::other},
        KindCase{"configure", GDK_CONFIGURE, 0, 0, EventKind::other},
        KindCase{"focus", GDK_FOCUS_CHANGE, 0, 0, EventKind::other},
        KindCase{"enter", GDK_ENTER_NOTIFY, 0, 0, EventKind::other},
        KindCase{"leave", GDK_LEAVE_NOTIFY, 0, 0, EventKind::other},
        KindCase{"map", GDK_MAP, 0, 0, EventKind::other},
        KindCase{"window_state", GDK_WINDOW_STATE, 0, 0, EventKind::other},
        KindCase{"grab_broken", GDK_GRAB_BROKEN, 0, 0, EventKind::other},
        KindCase{"delete", GDK_DELETE, 0, 0, EventKind::other}),
    [](const testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

// ---- the filter over a held-press rule of its own ----

std::atomic<std::uint8_t> state{input::PRESS_IDLE};
// These atomics are handed to the rule below, and the tests read them to see where a press stands.
std::atomic<std::uint8_t> button{0};
std::atomic<bool> synthetic{false};
// What filtering() answers; a test clears it to act out a lock that is going away.
std::atomic<bool> in_force{true};
std::vector<input::Press> started;  // press threads asked for
std::vector<input::Press> posted;   // copies posted

// Starts no thread: the press is noted, and the test decides when its hold is over by calling
// deliver() itself.
void record_start(input::Press press) { started.push_back(press); }
// Notes the copy and reports success; nothing is put back into the filter until the test does so.
bool record_post(input::Press press) {
    posted.push_back(press);
    return true;
}
bool filtering() { return in_force.load(); }
// Takes the place of the hold's wait, so deliver() goes on at once and the tests do not depend on
// real time.
void no_wait(std::chrono::nanoseconds) {}

// One rule serves all the tests in this file, which is why SetUp has to reset it. It is defined
// after the atomics it is given.
input::HeldPress rule{{state, button, synthetic}, {&record_start, &record_post, &filtering}};

// Runs an EventFilter against the global rule and records what its hooks are told. Both the main
// thread's part and the press thread's part are played on the test's own thread, so the order of
// steps is exactly the order written in the test.
class Filter : public testing::Test {
protected:
    void SetUp() override {
        rule.reset();
        button.store(0);
        in_force.store(true);
        started.clear();
        posted.clear();
        rule.set_hold_wait(no_wait);
    }
    void TearDown() override {
        if (held_) gdk_event_free(held_);
    }

    // What the filter let through, as "<type>:<button>".
    std::vector<std::string> passed;
    std::vector<diag::KeySeen> offered;
    // Counts the motions shown to the filter's motion hook, including those that are then dropped.
    int moves = 0;
    // The kept press, owned by the fixture. Its address also matters: the filter's copy check
    // below compares against it.
    GdkEvent* held_ = nullptr;
    bool touch_only_ = false;  // what the seat is said to have

    // The hooks are positional: pass on, offer a key, motion seen, keep the press, recognise the
    // copy, and whether the seat is touch only. They capture `this`, so the filter is declared
    // after the members they use and is destroyed before them.
    EventFilter filter{rule, linux_lock::FilterHooks{
                                 [this](GdkEvent* e) { passed.push_back(describe(e)); },
                                 [this](diag::KeySeen key) { offered.push_back(key); },
                                 [this](const GdkEventMotion&) { ++moves; },
                                 [this](const GdkEventButton& press) {
                                     // gdk_event_copy needs a display; the fields that matter will do.
                                     if (held_) gdk_event_free(held_);
                                     // send_event stays zero in the kept event until a test sets
                                     // it, so until then it is not taken for the returning copy.
                                     held_ = button_event(press.type, press.button, press.x_root, press.y_root);
                                 },
                                 [this](const GdkEventButton& press) {
                                     // Being flagged as sent is not enough: it must be the kept
                                     // event itself, so another press with the same button and
                                     // position is not accepted in its place.
                                     return press.send_event && held_ && &press == &held_->button;
                                 },
                                 [this] { return touch_only_; },
                             }};

    static std::string describe(const GdkEvent* e) {
        switch (e->type) {
        case GDK_BUTTON_PRESS:
            return "press:" + std::to_string(e->button.button);
        case GDK_BUTTON_RELEASE:
            return "release:" + std::to_string(e->button.button);
        case GDK_MOTION_NOTIFY:
            // A passed motion is recorded without its button, so the masks used by the tests do
            // not show in `passed`.
            return "drag";
        default:
            return "other:" + std::to_string(int(e->type));
        }
    }

    // Takes over the event and frees it after filtering, so the caller must not use it again. The
    // kept press goes to filter() directly instead, because the fixture owns it.
    void feed(GdkEvent* e) {
        filter(e);
        gdk_event_free(e);
    }
    // The hold is over: the press thread runs, and the copy it posted comes
    // back through the filter as the main thread would put it back.
    void hold_over() {
        // An ASSERT in a helper leaves the helper, not the test, so the checks that follow in the
        // test still run.
        ASSERT_FALSE(started.empty());
        rule.deliver(started.back());
        // With nothing posted there is no copy to bring back. `posted` gathers over the whole
        // test, so what an earlier hold posted counts here too.
        if (posted.empty()) return;
        ASSERT_NE(held_, nullptr);
        held_->button.send_event = TRUE;
        filter(held_);
    }
};

TEST_F(Filter, AShortClickReachesNothing) {
    feed(button_event(GDK_BUTTON_PRESS, 1));
    feed(button_event(GDK_BUTTON_RELEASE, 1));
    // The press did start a hold, so `started` has an entry, but the release has ended it by the
    // time deliver() runs. No copy is posted, and hold_over() returns early.
    hold_over();  // the press thread wakes after the release
    EXPECT_TRUE(passed.empty());
    EXPECT_TRUE(posted.empty());
    EXPECT_EQ(state.load(), input::PRESS_IDLE);
}

// Ties GDK's button number and drag mask to the rule's own name for the button: 1 goes with left,
// 3 with right.
struct HeldCase {
    const char* name;
    guint button;
    guint drag_mask;
    input::Button rule_button;
};
void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

class HeldPress : public Filter, public testing::WithParamInterface<HeldCase> {};

TEST_P(HeldPress, TheCopyItsDragsAndItsReleasePass) {
    const HeldCase& c = GetParam();
    feed(button_event(GDK_BUTTON_PRESS, c.button, 640, 400));
    // Dropped, as no press has been passed on yet, but still counted in `moves`.
    feed(motion_event(c.drag_mask));  // before the hold is over
    ASSERT_EQ(started.size(), 1u);
    // The root position of the press travels with it to the thread that will post the copy.
    EXPECT_EQ(started[0], (input::Press{c.rule_button, {640, 400}}));
    EXPECT_TRUE(passed.empty());

    hold_over();
    feed(motion_event(c.drag_mask));
    feed(button_event(GDK_BUTTON_RELEASE, c.button));
    const std::string b = std::to_string(c.button);
    // Two drags were fed and one is listed: the page sees nothing before its press, then an
    // ordinary press, drag and release in that order.
    EXPECT_EQ(passed, (std::vector<std::string>{"press:" + b, "drag", "release:" + b}));
    EXPECT_EQ(state.load(), input::PRESS_IDLE);
    EXPECT_FALSE(synthetic.load());
    EXPECT_EQ(moves, 2) << "every motion is seen, so the pointer can be held";
}

INSTANTIATE_TEST_SUITE_P(Buttons, HeldPress,
                         testing::Values(HeldCase{"left", 1, GDK_BUTTON1_MASK, input::Button::left},
                                         HeldCase{"right", 3, GDK_BUTTON3_MASK, input::Button::right}),
                         [](const testing::TestParamInfo<HeldCase>& info) { return std::string(info.param.name); });

TEST_F(Filter, TheOtherButtonDuringADeliveredPressIsDropped) {
    feed(button_event(GDK_BUTTON_PRESS, 1));
    hold_over();
    // The right button is dropped as a pair, and its release does not end the left press, whose
    // own release still passes afterwards.
    feed(button_event(GDK_BUTTON_PRESS, 3));
    feed(button_event(GDK_BUTTON_RELEASE, 3));
    feed(button_event(GDK_BUTTON_RELEASE, 1));
    EXPECT_EQ(passed, (std::vector<std::string>{"press:1", "release:1"}));
    EXPECT_EQ(started.size(), 1u);
}

TEST_F(Filter, APressBetweenThePostAndTheCopyIsDroppedAndTheCopyPasses) {
    feed(button_event(GDK_BUTTON_PRESS, 1, 640, 400));
    // deliver() is called directly instead of hold_over(), to open the gap between posting the
    // copy and its return to the filter.
    rule.deliver(started.back());
    ASSERT_EQ(posted.size(), 1u);
    feed(button_event(GDK_BUTTON_PRESS, 3));  // reaches the filter before the copy
    feed(button_event(GDK_BUTTON_PRESS, 1));
    EXPECT_TRUE(passed.empty());
    // Stands for the main thread putting the copy back; without the flag the filter's hook would
    // not recognise it.
    held_->button.send_event = TRUE;
    filter(held_);
    feed(button_event(GDK_BUTTON_RELEASE, 1));
    EXPECT_EQ(passed, (std::vector<std::string>{"press:1", "release:1"}));
    EXPECT_EQ(started.size(), 1u) << "no press started a hold of its own";
    EXPECT_EQ(state.load(), input::PRESS_IDLE);
    EXPECT_FALSE(synthetic.load());
}

TEST_F(Filter, EverythingElseIsDroppedWhateverThePressState) {
    // One of each kind of input that must not pass, fed in turn while the rule is idle, while a
    // press is held and after its copy is delivered.
    const auto swallow_all = [&] {
        feed(gdk_event_new(GDK_SCROLL));
        feed(button_event(GDK_BUTTON_PRESS, 2));
        feed(button_event(GDK_BUTTON_RELEASE, 2));
        feed(button_event(GDK_BUTTON_PRESS, 8));
        feed(button_event(GDK_2BUTTON_PRESS, 1));
        feed(gdk_event_new(GDK_TOUCHPAD_PINCH));
        feed(gdk_event_new(GDK_TOUCH_BEGIN));
        feed(key_event(GDK_KEY_PRESS, 38));
    };
    swallow_all();  // idle
    feed(button_event(GDK_BUTTON_PRESS, 1));
    swallow_all();  // held
    feed(motion_event(0));
    hold_over();
    // The copy of the press has rightly passed by now; it is cleared so that the check at the end
    // speaks for the dropped input alone.
    passed.clear();
    swallow_all();  // delivered
    // A motion with just the middle button is a move, not a drag, so it is dropped even while a
    // press is delivered.
    feed(motion_event(GDK_BUTTON2_MASK));
    EXPECT_TRUE(passed.empty());
}

TEST_F(Filter, KeysAreOfferedByHardwareCodeAndDropped) {
    feed(key_event(GDK_KEY_PRESS, 38));
    feed(key_event(GDK_KEY_RELEASE, 38));
    feed(key_event(GDK_KEY_PRESS, 66));  // Caps Lock: a key like any other here
    feed(key_event(GDK_KEY_RELEASE, 66));
    // A hardware code of 0 is offered as well; the filter does not sort out unknown keys.
    feed(key_event(GDK_KEY_PRESS, 0));
    EXPECT_TRUE(passed.empty());
    EXPECT_EQ(offered, (std::vector<diag::KeySeen>{{38, true}, {38, false}, {66, true}, {66, false}, {0, true}}));
}

TEST_F(Filter, WhatIsNotInputGoesOnUntouched) {
    for (GdkEventType type : {GDK_EXPOSE, GDK_CONFIGURE, GDK_FOCUS_CHANGE, GDK_ENTER_NOTIFY, GDK_MAP, GDK_DELETE})
        feed(gdk_event_new(type));
    EXPECT_EQ(passed.size(), 6u);
    EXPECT_TRUE(offered.empty());
    EXPECT_EQ(moves, 0);
}

TEST_F(Filter, APressWhileTheLockIsGoingAwayStartsNothing) {
    in_force.store(false);
    feed(button_event(GDK_BUTTON_PRESS, 1));
    EXPECT_TRUE(started.empty());
    // The press was not even kept, so there is no copy that could come back later.
    EXPECT_EQ(held_, nullptr);
    EXPECT_EQ(state.load(), input::PRESS_IDLE);
    EXPECT_TRUE(passed.empty());
}

TEST_F(Filter, AMoveIsDroppedButSeen) {
    feed(motion_event(0, 10, 10));
    // Its mask makes it a drag, but the rule has delivered no press, so it is dropped like a plain
    // move. Both motions still reach the hook.
    feed(motion_event(GDK_BUTTON1_MASK, 20, 20));  // a drag with no press delivered
    EXPECT_TRUE(passed.empty());
    EXPECT_EQ(moves, 2);
}

// ---- the touchscreen ----

struct SeatCase {
    const char* name;
    std::vector<linux_lock::PointingDevice> devices;
    bool touch_only;
};
void PrintTo(const SeatCase& c, std::ostream* os) { *os << c.name; }

class Seat : public testing::TestWithParam<SeatCase> {};

// Checks the decision from a plain device list; the Filter tests set its outcome through
// `touch_only_` instead.
TEST_P(Seat, TouchIsTheWayOutOnlyWithNothingElseToPointWith) {
    EXPECT_EQ(linux_lock::touch_only(GetParam().devices), GetParam().touch_only);
}

// A touchscreen is needed, and a mouse, touchpad or trackpoint beside it turns the answer to
// false. A pen does not, nor does a mouse marked true, which is the pointer the X server makes up.
// An empty list has no touchscreen and gives false.
INSTANTIATE_TEST_SUITE_P(
    Devices, Seat,
    testing::Values(SeatCase{"a_touchscreen", {{GDK_SOURCE_TOUCHSCREEN, false}}, true},
                    SeatCase{"and_the_x_servers_made_up_pointer",
                             {{GDK_SOURCE_MOUSE, true}, {GDK_SOURCE_TOUCHSCREEN, false}}, true},
                    SeatCase{"and_a_pen", {{GDK_SOURCE_TOUCHSCREEN, false}, {GDK_SOURCE_PEN, false}}, true},
                    SeatCase{"and_a_mouse", {{GDK_SOURCE_TOUCHSCREEN, false}, {GDK_SOURCE_MOUSE, false}}, false},
                    SeatCase{"and_a_touchpad", {{GDK_SOURCE_TOUCHPAD, false}, {GDK_SOURCE_TOUCHSCREEN, false}}, false},
                    SeatCase{"and_a_trackpoint", {{GDK_SOURCE_TOUCHSCREEN, false}, {GDK_SOURCE_TRACKPOINT, false}}, false},
                    SeatCase{"a_mouse_only", {{GDK_SOURCE_MOUSE, false}}, false},
                    SeatCase{"nothing", {}, false}),
    [](const testing::TestParamInfo<SeatCase>& info) { return std::string(info.param.name); });

// `touch_only_` is still false here, so a press that would start a hold coming from a mouse starts
// none coming from the touchscreen.
TEST_F(Filter, ATouchIsNeverTheWayOutWhereTheSeatHasAMouse) {
    feed(touched(button_event(GDK_BUTTON_PRESS, 1, 100, 100)));
    feed(touched(motion_event(GDK_BUTTON1_MASK, 101, 100)));
    feed(touched(button_event(GDK_BUTTON_RELEASE, 1, 101, 100)));
    EXPECT_TRUE(started.empty());
    EXPECT_TRUE(passed.empty());
    EXPECT_EQ(state.load(), input::PRESS_IDLE);
}

TEST_F(Filter, OneStillFingerHeldIsTheWayOutOnATouchOnlySeat) {
    touch_only_ = true;
    feed(touched(button_event(GDK_BUTTON_PRESS, 1, 100, 100)));
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], (input::Press{input::Button::left, {100, 100}}));
    hold_over();
    // From 100,100 to 110,105 is small enough to keep the press alive, so it passes as a drag.
    feed(touched(motion_event(GDK_BUTTON1_MASK, 110, 105)));  // a finger is never quite still
    feed(touched(button_event(GDK_BUTTON_RELEASE, 1, 110, 105)));
    EXPECT_EQ(passed, (std::vector<std::string>{"press:1", "drag", "release:1"}));
    EXPECT_EQ(state.load(), input::PRESS_IDLE);
    EXPECT_EQ(moves, 1);
}

// What ends a hold by a finger, before its copy is out and after the page
// has it: a finger that wipes, another finger, the compositor taking the
// touch back. The page then gets a release of the press it has, and nothing
// after.
struct GiveUpCase {
    const char* name;
    // A function and not an event: each test that uses the row needs a fresh event, because feed()
    // frees it.
    GdkEvent* (*make)();
};
void PrintTo(const GiveUpCase& c, std::ostream* os) { *os << c.name; }

class GiveUp : public Filter, public testing::WithParamInterface<GiveUpCase> {};

TEST_P(GiveUp, BeforeTheCopyNothingPasses) {
    touch_only_ = true;
    feed(touched(button_event(GDK_BUTTON_PRESS, 1, 100, 100)));
    feed(GetParam().make());
    // The press had started its hold, but it was given up before the hold ended, so deliver()
    // posts nothing.
    hold_over();
    feed(touched(button_event(GDK_BUTTON_RELEASE, 1, 300, 100)));
    EXPECT_TRUE(posted.empty());
    EXPECT_TRUE(passed.empty());
    EXPECT_EQ(state.load(), input::PRESS_IDLE);
}

TEST_P(GiveUp, AfterTheCopyItsReleaseIsMadeUp) {
    touch_only_ = true;
    feed(touched(button_event(GDK_BUTTON_PRESS, 1, 100, 100)));
    hold_over();
    // The release in `passed` is made here, in answer to the event that gives the press up. The
    // drag and the finger's real release that follow are dropped, which leaves two entries and not
    // four.
    feed(GetParam().make());
    feed(touched(motion_event(GDK_BUTTON1_MASK, 100, 100)));
    feed(touched(button_event(GDK_BUTTON_RELEASE, 1, 300, 100)));
    EXPECT_EQ(passed, (std::vector<std::string>{"press:1", "release:1"}));
    EXPECT_EQ(state.load(), input::PRESS_IDLE);
}

TEST_P(GiveUp, ACopyStillOnItsWayIsDropped) {
    touch_only_ = true;
    feed(touched(button_event(GDK_BUTTON_PRESS, 1, 100, 100)));
    rule.deliver(started.back());
    ASSERT_EQ(posted.size(), 1u);
    // Gives up the press when its copy has been posted but not yet filtered. The release goes out
    // at once, and the copy is then refused although it is flagged and is the kept event.
    feed(GetParam().make());  // before the copy is back
    held_->button.send_event = TRUE;
    filter(held_);
    EXPECT_EQ(passed, (std::vector<std::string>{"release:1"})) << "a release the page may not need, and no press";
    EXPECT_FALSE(synthetic.load());
}

// The moving finger goes 30 down from 100,100, which is too far, where 10 across and 5 down is
// still let through. The other two events have no source device set: their type alone is enough to
// give up the press.
INSTANTIATE_TEST_SUITE_P(
    Touches, GiveUp,
    testing::Values(GiveUpCase{"the_finger_moves", [] { return touched(motion_event(GDK_BUTTON1_MASK, 100, 130)); }},
                    GiveUpCase{"another_finger", [] { return gdk_event_new(GDK_TOUCH_BEGIN); }},
                    GiveUpCase{"the_compositor_cancels", [] { return gdk_event_new(GDK_TOUCH_CANCEL); }}),
    [](const testing::TestParamInfo<GiveUpCase>& info) { return std::string(info.param.name); });

TEST_F(Filter, TheNextTouchHoldsAgainAfterOneGivenUp) {
    touch_only_ = true;
    feed(touched(button_event(GDK_BUTTON_PRESS, 1, 100, 100)));
    // Moves 200 across, which gives up the first hold; the release after it belongs to a press
    // that is already over.
    feed(touched(motion_event(GDK_BUTTON1_MASK, 300, 100)));
    feed(touched(button_event(GDK_BUTTON_RELEASE, 1, 300, 100)));
    // The first press thread wakes late and posts nothing, so the second touch starts from a clean
    // state.
    hold_over();
    feed(touched(button_event(GDK_BUTTON_PRESS, 1, 400, 400)));
    // The second touch starts a hold of its own at 400,400, so having given up the first one does
    // not linger.
    ASSERT_EQ(started.size(), 2u);
    hold_over();
    feed(touched(button_event(GDK_BUTTON_RELEASE, 1, 400, 400)));
    // Both entries come from the second touch; the first left no trace.
    EXPECT_EQ(passed, (std::vector<std::string>{"press:1", "release:1"}));
}

}  // namespace
