// The window's geometry without a display: a desktop of our own answers its
// questions and keeps its orders. The cases are the ways window managers and
// compositors were seen to answer; the recorded runs under
// geometry_fixtures/ are the orders of events they really sent.
#include "shell/gtk/window_geometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace shell::gtk {
namespace {

struct Order {
    std::string name;
    std::vector<int> numbers;
    bool operator==(const Order&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Order& order) {
    out << order.name;
    for (int n : order.numbers) out << ' ' << n;
    return out;
}

class Desktop : public WindowDesktop {
public:
    Rect frame_{520, 209, 402, 482};  // openbox's: 2 px of border, 22 of title bar
    std::optional<Size> server_ = Size{400, 460};
    Size size_{400, 460};
    Rect monitor_{0, 0, 1440, 900};
    std::optional<Rect> workarea_ = Rect{0, 0, 1440, 900};
    int menu_natural_ = 0;
    bool menu_shown_ = false;
    bool wayland_ = false, wm_ = true, realized_ = true, mapped_ = true;
    std::vector<Order> orders;

    Rect frame() const override { return frame_; }
    std::optional<Size> server_size() const override { return server_; }
    Size size() const override { return size_; }
    Rect monitor() const override { return monitor_; }
    std::optional<Rect> workarea() const override { return workarea_; }
    int menu_bar_height() const override { return menu_shown_ ? menu_natural_ : 0; }
    bool on_wayland() const override { return wayland_; }
    bool has_window_manager() const override { return wm_; }
    bool realized() const override { return realized_; }
    bool mapped() const override { return mapped_; }

    void pin(Size pinned, Size own) override { add("pin", {pinned.width, pinned.height, own.width, own.height}); }
    void unpin() override { add("unpin"); }
    void move(Point at) override { add("move", {at.x, at.y}); }
    void move_resize(Point at, Size own, Size) override { add("move-resize", {at.x, at.y, own.width, own.height}); }
    void fullscreen() override { add("fullscreen"); }
    void fullscreen_after_next_frame() override { add("fullscreen-after-frame"); }
    void unfullscreen() override { add("unfullscreen"); }
    void unfullscreen_unmanaged() override { add("unfullscreen-unmanaged"); }
    void set_decorated(bool on) override { add("decorated", {on}); }
    void show_menu_bar(bool visible) override {
        menu_shown_ = visible;
        add("menu-bar", {visible});
    }

    // The orders given since the last call.
    std::vector<Order> take() { return std::exchange(orders, {}); }
    // The last order of this name, if any was given.
    std::optional<Order> last(const std::string& name) const {
        for (auto it = orders.rbegin(); it != orders.rend(); ++it)
            if (it->name == name) return *it;
        return std::nullopt;
    }

private:
    void add(std::string name, std::vector<int> numbers = {}) { orders.push_back({std::move(name), std::move(numbers)}); }
};

const WindowState NORMAL{};
const WindowState FULL{.fullscreen = true};

class Geometry : public testing::Test {
protected:
    Desktop desktop;
    WindowGeometry geometry{desktop, {{400, 460}, false, true}};

    // Into full screen as the page asks and the window manager answers.
    void lock() {
        geometry.set_fullscreen(true);
        geometry.state_changed(FULL, true);
        geometry.configured({1440, 900});
    }
};

TEST_F(Geometry, FixedWindowIsPinnedAtThePagesSizeAndUnpinnedForFullScreen) {
    geometry.set_resizable(false);
    EXPECT_EQ(desktop.take(), (std::vector<Order>{{"pin", {400, 460, 400, 460}}}));
    geometry.set_fullscreen(true);
    EXPECT_EQ(desktop.take(), (std::vector<Order>{{"unpin", {}}, {"fullscreen", {}}}));
    geometry.state_changed(FULL, true);
    geometry.set_fullscreen(false);
    geometry.state_changed(NORMAL, true);
    EXPECT_EQ(desktop.last("pin"), (Order{"pin", {400, 460, 400, 460}}));
}

// The menu bar's room is added to the page's while it shows; hiding or
// showing it while the window manager has yet to answer full screen waits.
TEST_F(Geometry, MenuBarAddsItsRoomOnceFullScreenIsSettled) {
    desktop.menu_natural_ = 24;
    desktop.menu_shown_ = true;
    geometry.menu_bar_installed();
    EXPECT_EQ(desktop.last("pin"), (Order{"pin", {400, 484, 400, 484}}));
    geometry.set_fullscreen(true);
    desktop.take();
    geometry.set_menu_visible(false);
    EXPECT_TRUE(desktop.take().empty()) << "changed while the window manager was still answering";
    geometry.state_changed(FULL, true);
    EXPECT_EQ(desktop.last("menu-bar"), (Order{"menu-bar", {0}}));
    EXPECT_FALSE(desktop.last("pin")) << "pinned in full screen";
    geometry.set_fullscreen(false);
    geometry.set_menu_visible(true);
    geometry.state_changed(NORMAL, true);
    EXPECT_EQ(desktop.last("menu-bar"), (Order{"menu-bar", {1}}));
    EXPECT_EQ(desktop.last("pin"), (Order{"pin", {400, 484, 400, 484}}));
}

// Where GTK draws the title bar and shadow itself, they lie inside the
// window and its hints count them: the page keeps 400 x 460 only if the pin
// adds them. They are measured only where the window shows them in full.
struct Decorations {
    const char* name;
    WindowState state;
    Size window;
    Size pinned;  // what the pin is afterwards
};

void PrintTo(const Decorations& c, std::ostream* out) { *out << c.name; }

class ClientDecorations : public Geometry, public testing::WithParamInterface<Decorations> {};

TEST_P(ClientDecorations, PinCountsThemWhereTheyShowInFull) {
    const Decorations& c = GetParam();
    geometry.set_resizable(false);
    geometry.state_changed(c.state, false);
    desktop.take();
    geometry.allocated(c.window, {400, 460});
    EXPECT_EQ(geometry.pinned_size(), c.pinned);
    const std::vector<Order> orders = desktop.take();
    if (c.pinned == Size{400, 460}) {
        EXPECT_TRUE(orders.empty());
    } else {
        EXPECT_EQ(orders, (std::vector<Order>{{"pin", {c.pinned.width, c.pinned.height, 400, 460}}}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    States, ClientDecorations,
    testing::Values(Decorations{"none", NORMAL, {400, 460}, {400, 460}},
                    Decorations{"gnome_shadow_and_title", NORMAL, {452, 532}, {452, 532}},
                    Decorations{"maximized_no_shadow", {.maximized = true}, {400, 497}, {400, 460}},
                    Decorations{"tiled_no_shadow", {.tiled = true}, {400, 497}, {400, 460}},
                    Decorations{"fullscreen_none", FULL, {1440, 900}, {400, 460}},
                    Decorations{"smaller_than_content", NORMAL, {300, 300}, {400, 460}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Geometry, CentredOnTheWorkareaByItsOwnSizeAndTheFrame) {
    desktop.workarea_ = Rect{0, 24, 1440, 876};
    geometry.center();
    // 402 x 482 with openbox's frame.
    EXPECT_EQ(desktop.take(), (std::vector<Order>{{"move", {519, 24 + 197}}}));
}

TEST_F(Geometry, CentringAskedInFullScreenWaitsUntilTheWindowHasItsOwnSizeBack) {
    lock();
    geometry.center();
    EXPECT_FALSE(desktop.last("move"));
    geometry.set_fullscreen(false);
    // openbox, just out of full screen: no frame yet, the window still full size.
    desktop.frame_ = {0, 0, 1440, 900};
    geometry.state_changed(NORMAL, true);
    geometry.configured({1440, 900});
    EXPECT_EQ(desktop.last("move-resize"), (Order{"move-resize", {520, 209, 400, 460}}));
    EXPECT_FALSE(desktop.last("move")) << "centred by the full-screen frame";
    geometry.configured({400, 460});
    // By the frame it had before full screen, not the one it has now.
    EXPECT_EQ(desktop.last("move"), (Order{"move", {519, 209}}));
}

// The window manager may grant the full-screen size again after it restored
// the window: given its own size and place back, five times at most.
TEST_F(Geometry, OwnSizeIsGivenBackAFewTimesAtMost) {
    lock();
    geometry.set_fullscreen(false);
    geometry.state_changed(NORMAL, true);
    desktop.take();
    for (int i = 0; i < 8; ++i) geometry.configured({1440, 900});
    const std::vector<Order> orders = desktop.take();
    EXPECT_EQ(orders.size(), 5u);
    for (const Order& order : orders) EXPECT_EQ(order, (Order{"move-resize", {520, 209, 400, 460}}));
}

// The screen changed while the window filled it: the old place may be off
// the screen, and it goes to the middle of its monitor as it is now.
TEST_F(Geometry, ScreenChangedWhileFullScreenCentresOnTheNewOne) {
    lock();
    desktop.monitor_ = {0, 0, 1024, 768};
    desktop.workarea_ = Rect{0, 0, 1024, 768};
    geometry.set_fullscreen(false);
    geometry.state_changed(NORMAL, true);
    EXPECT_EQ(desktop.last("move"), (Order{"move", {311, 143}}));
    geometry.configured({1024, 768});
    EXPECT_EQ(desktop.last("move-resize"), (Order{"move-resize", {311, 143, 400, 460}}));
}

// Wayland: the compositor's answer carries the size and the state, and GTK
// reports the size first: no later configure would give the size back.
TEST_F(Geometry, WaylandSizeBeforeTheNewsOfLeavingIsGivenBackAtOnce) {
    desktop.wayland_ = true;
    geometry.set_fullscreen(true);
    geometry.frame_sent();
    geometry.state_changed(FULL, true);
    geometry.set_fullscreen(false);
    desktop.size_ = {1440, 900};
    geometry.configured({1440, 900});
    desktop.take();
    geometry.state_changed(NORMAL, true);
    EXPECT_EQ(desktop.last("move-resize"), (Order{"move-resize", {520, 209, 400, 460}}));
}

// A Wayland compositor takes a window's size limits with its next frame: a
// pinned window that is shown asks for full screen once a frame without the
// pin has gone out.
struct FullScreenWay {
    const char* name;
    bool wayland, resizable, mapped, realized;
    const char* order;
};

void PrintTo(const FullScreenWay& c, std::ostream* out) { *out << c.name; }

class FullScreenAsked : public Geometry, public testing::WithParamInterface<FullScreenWay> {};

TEST_P(FullScreenAsked, AtOnceOrAfterAnUnpinnedFrame) {
    const FullScreenWay& c = GetParam();
    desktop.wayland_ = c.wayland;
    desktop.mapped_ = c.mapped;
    desktop.realized_ = c.realized;
    geometry.set_resizable(c.resizable);
    desktop.take();
    geometry.set_fullscreen(true);
    EXPECT_EQ(desktop.take(), (std::vector<Order>{{"unpin", {}}, {c.order, {}}}));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, FullScreenAsked,
    testing::Values(FullScreenWay{"x11", false, false, true, true, "fullscreen"},
                    FullScreenWay{"wayland_pinned", true, false, true, true, "fullscreen-after-frame"},
                    FullScreenWay{"wayland_resizable", true, true, true, true, "fullscreen"},
                    FullScreenWay{"wayland_hidden", true, false, false, true, "fullscreen"},
                    FullScreenWay{"wayland_unrealized", true, false, false, false, "fullscreen"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Geometry, FrameSentAsksForFullScreenOnlyIfStillWanted) {
    desktop.wayland_ = true;
    geometry.set_fullscreen(true);
    desktop.take();
    geometry.frame_sent();
    EXPECT_EQ(desktop.take(), (std::vector<Order>{{"fullscreen", {}}}));
    geometry.set_fullscreen(false);
    desktop.take();
    geometry.frame_sent();
    EXPECT_TRUE(desktop.take().empty());
}

TEST_F(Geometry, WithoutAWindowManagerTheShownWindowLeavesFullScreenByItself) {
    lock();
    desktop.wm_ = false;
    desktop.take();
    geometry.set_fullscreen(false);
    EXPECT_EQ(desktop.last("unfullscreen-unmanaged"), (Order{"unfullscreen-unmanaged", {}}));
    EXPECT_FALSE(desktop.last("unfullscreen"));
}

// A window withdrawn by someone else and shown again comes back as the page
// left it; after the page has let go, it stays as it is.
TEST_F(Geometry, WindowShownAgainReturnsToTheFullScreenThePageAskedFor) {
    lock();
    geometry.state_changed(NORMAL, true);  // the window manager forgot it
    desktop.take();
    geometry.mapped();
    EXPECT_EQ(desktop.last("fullscreen"), (Order{"fullscreen", {}}));
    geometry.state_changed(FULL, true);
    EXPECT_TRUE(geometry.leave_fullscreen());
    geometry.state_changed(NORMAL, true);
    desktop.take();
    geometry.mapped();
    EXPECT_FALSE(desktop.last("fullscreen"));
}

TEST_F(Geometry, SimpleFullScreenTakesTheFrameOffAndPutsItBack) {
    geometry.set_simple_fullscreen(true);
    EXPECT_EQ(desktop.take(), (std::vector<Order>{{"decorated", {0}}, {"unpin", {}}, {"fullscreen", {}}}));
    geometry.state_changed(FULL, true);
    desktop.take();
    // Measured before the frame went: the window goes back to its place.
    desktop.frame_ = {0, 0, 1440, 900};
    EXPECT_TRUE(geometry.leave_fullscreen());
    EXPECT_EQ(desktop.take(), (std::vector<Order>{{"unpin", {}}, {"unfullscreen", {}}, {"decorated", {1}}}));
    geometry.state_changed(NORMAL, true);
    geometry.configured({1440, 900});
    EXPECT_EQ(desktop.last("move-resize"), (Order{"move-resize", {520, 209, 400, 460}}));
}

TEST_F(Geometry, LeavingWhenNotInFullScreenAsksNothing) {
    EXPECT_FALSE(geometry.leave_fullscreen());
    EXPECT_TRUE(desktop.take().empty());
}

// Runs recorded from real desktops: the app run with QUORVELIN_GEOMETRY_TRACE
// set through a lock and the way out, its end-to-end test passing. Each line
// is the desktop as it was ("at ..."), an event, or an order the geometry gave
// ("> ...").
std::vector<int> numbers_of(std::istringstream& in) {
    std::vector<int> numbers;
    for (int n; in >> n;) numbers.push_back(n);
    return numbers;
}

Rect rect_of(const std::string& text) {
    Rect r;
    std::sscanf(text.c_str(), "%d,%d,%d,%d", &r.x, &r.y, &r.width, &r.height);
    return r;
}

void set_desktop(Desktop& desktop, const std::string& line) {
    std::istringstream in(line.substr(3));
    std::map<std::string, std::string> values;
    for (std::string word; in >> word;) {
        const auto eq = word.find('=');
        values[word.substr(0, eq)] = word.substr(eq + 1);
    }
    desktop.frame_ = rect_of(values.at("frame"));
    if (values.at("server") == "-") {
        desktop.server_.reset();
    } else {
        const Rect r = rect_of(values.at("server") + ",0,0");
        desktop.server_ = Size{r.x, r.y};
    }
    const Rect size = rect_of(values.at("size") + ",0,0");
    desktop.size_ = {size.x, size.y};
    desktop.monitor_ = rect_of(values.at("monitor"));
    desktop.workarea_ = values.at("workarea") == "-" ? std::nullopt : std::optional(rect_of(values.at("workarea")));
    const int menu = std::stoi(values.at("menu"));
    desktop.menu_shown_ = menu > 0;
    if (menu > 0) desktop.menu_natural_ = menu;
    desktop.wayland_ = values.at("wayland") == "1";
    desktop.wm_ = values.at("wm") == "1";
    desktop.realized_ = values.at("realized") == "1";
    desktop.mapped_ = values.at("mapped") == "1";
}

void feed(WindowGeometry& geometry, const std::string& line) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word == "page") {
        std::string what;
        in >> what;
        const std::vector<int> n = numbers_of(in);
        if (what == "fullscreen") geometry.set_fullscreen(n.at(0));
        else if (what == "simple") geometry.set_simple_fullscreen(n.at(0));
        else if (what == "resizable") geometry.set_resizable(n.at(0));
        else if (what == "menu") geometry.set_menu_visible(n.at(0));
        else if (what == "center") geometry.center();
        else if (what == "leave") geometry.leave_fullscreen();
        else FAIL() << "unknown ask: " << line;
        return;
    }
    const std::vector<int> n = numbers_of(in);
    if (word == "configure") geometry.configured({n.at(0), n.at(1)});
    else if (word == "state") geometry.state_changed({bool(n.at(0)), bool(n.at(1)), bool(n.at(2)), bool(n.at(3))}, n.at(4));
    else if (word == "allocate") geometry.allocated({n.at(0), n.at(1)}, {n.at(2), n.at(3)});
    else if (word == "map") geometry.mapped();
    else if (word == "frame-sent") geometry.frame_sent();
    else if (word == "menu-installed") geometry.menu_bar_installed();
    else FAIL() << "unknown event: " << line;
}

Order order_of(const std::string& line) {
    std::istringstream in(line.substr(2));
    Order order;
    in >> order.name;
    order.numbers = numbers_of(in);
    return order;
}

class RecordedRun : public testing::TestWithParam<std::string> {};

// The geometry gives, event for event, the orders it gave on the desktop, and
// the run ends as a user expects: the page's area pinned at 400 x 460 (with
// the menu bar's room while it shows), never pinned while asked into full
// screen, and, where the program places its own window (X11), the frame put
// back where it was before the lock, or in the middle of a screen that
// changed meanwhile.
TEST_P(RecordedRun, GivesTheSameOrdersAndEndsWithThePageInPlace) {
    std::ifstream file(std::filesystem::path(GEOMETRY_FIXTURES) / GetParam());
    ASSERT_TRUE(file) << GetParam();
    Desktop desktop;
    std::optional<WindowGeometry> geometry;
    std::vector<Order> expected;
    bool pinned = false;
    std::optional<Order> last_pin;
    std::optional<Point> last_place;
    std::optional<Rect> frame_before_lock;  // before the last lock, settled, as the user saw it
    Rect monitor_before_lock;
    int line_number = 0;
    for (std::string line; std::getline(file, line);) {
        ++line_number;
        if (line.empty() || line[0] == '#') continue;
        if (line.rfind("config ", 0) == 0) {
            std::istringstream in(line.substr(7));
            const std::vector<int> n = numbers_of(in);
            geometry.emplace(desktop, GeometryConfig{{n.at(0), n.at(1)}, bool(n.at(2)), bool(n.at(3))});
            continue;
        }
        ASSERT_TRUE(geometry) << "no config line before line " << line_number;
        if (line.rfind("at ", 0) == 0) {
            set_desktop(desktop, line);
            continue;
        }
        if (line.rfind("> ", 0) == 0) {
            expected.push_back(order_of(line));
            continue;
        }
        ASSERT_EQ(desktop.take(), expected) << "before line " << line_number << ": " << line;
        expected.clear();
        if (line == "page fullscreen 1" || line == "page simple 1") {
            frame_before_lock = desktop.frame_;
            monitor_before_lock = desktop.monitor_;
        }
        feed(*geometry, line);
        for (const Order& order : desktop.orders) {
            if (order.name == "pin") pinned = true, last_pin = order;
            if (order.name == "unpin") pinned = false;
            if (order.name == "move" || order.name == "move-resize") last_place = Point{order.numbers[0], order.numbers[1]};
            if (order.name == "fullscreen" || order.name == "fullscreen-after-frame") {
                EXPECT_FALSE(pinned) << "asked into full screen pinned, line " << line_number;
            }
        }
    }
    ASSERT_EQ(desktop.take(), expected) << "at the end";
    ASSERT_TRUE(geometry);
    EXPECT_FALSE(geometry->state().fullscreen);
    ASSERT_TRUE(last_pin) << "never pinned";
    EXPECT_EQ(last_pin->numbers[2], 400);
    EXPECT_EQ(last_pin->numbers[3], 460 + desktop.menu_bar_height());
    ASSERT_TRUE(frame_before_lock) << "never locked";
    if (!desktop.wayland_) {
        ASSERT_TRUE(last_place);
        ASSERT_TRUE(desktop.workarea_);
        // Back where it was, or, on a screen that changed meanwhile, in the
        // middle of the screen as it is now. (openbox keeps a 4 px grip it
        // gave the window in full screen: 2 px either way.)
        const Rect area = *desktop.workarea_, frame = *frame_before_lock;
        const Point expected_place = desktop.monitor_ == monitor_before_lock
                                         ? Point{frame.x, frame.y}
                                         : Point{area.x + (area.width - frame.width) / 2,
                                                 area.y + (area.height - frame.height) / 2};
        EXPECT_NEAR(last_place->x, expected_place.x, 2);
        EXPECT_NEAR(last_place->y, expected_place.y, 2);
    }
}

std::vector<std::string> fixture_names() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(GEOMETRY_FIXTURES))
        if (entry.path().extension() == ".trace") names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

INSTANTIATE_TEST_SUITE_P(Desktops, RecordedRun, testing::ValuesIn(fixture_names()), [](const auto& info) {
    std::string name = info.param.substr(0, info.param.size() - 6);
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
});

}  // namespace
}  // namespace shell::gtk
