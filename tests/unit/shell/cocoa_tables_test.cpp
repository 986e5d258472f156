// The platform-neutral parts of the Cocoa shell: the menu model as AppKit's
// item table, and the window operations the page may call.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/definition.h"
#include "shell/cocoa/menu_items.h"
#include "shell/cocoa/window_ops.h"

namespace {

using shell::Json;
using namespace shell::cocoa;

// Records what the menu builder hands to AppKit, one line per call.
class RecordingSink final : public MenuSink {
public:
    // One list for all three kinds of call, so their order relative to each other can be checked;
    // rows holds the items alone, with all their fields.
    std::vector<std::string> calls;
    std::vector<MenuRow> rows;

    void submenu(const std::string& title) override { calls.push_back("submenu " + title); }
    void item(const MenuRow& row) override {
        calls.push_back("item " + row.title);
        rows.push_back(row);
    }
    void separator() override { calls.push_back("separator"); }

    // Finds the first row with this title and throws if there is none, so a missing item fails the
    // test by name instead of giving back something empty. The reference points into rows, so it
    // holds only until the next item() call.
    const MenuRow& row(const std::string& title) const {
        auto it = std::find_if(rows.begin(), rows.end(), [&](const MenuRow& r) { return r.title == title; });
        if (it == rows.end()) throw std::runtime_error("no row " + title);
        return *it;
    }
};

// The model that most menu tests build from. The expected call list and the StandardCase table
// repeat its contents, so an item added, moved or renamed here has to be changed there too.
shell::MenuModel full_menu() {
    using shell::ProgramItem;
    using shell::Separator;
    using shell::StandardEntry;
    using shell::StandardItem;
    using shell::standard;
    return {{
        {"Quorvelin",
         {StandardEntry{StandardItem::About, {"", "Copyright line"}}, Separator{}, standard(StandardItem::Hide),
          standard(StandardItem::HideOthers), standard(StandardItem::ShowAll), Separator{},
          standard(StandardItem::Quit)}},
        {"Edit",
         {standard(StandardItem::Undo), standard(StandardItem::Redo), Separator{}, standard(StandardItem::Cut),
          standard(StandardItem::Copy), standard(StandardItem::Paste), standard(StandardItem::SelectAll)}},
        {"Help", {ProgramItem{"how_to_use", "How to Use"}, ProgramItem{"support_link", "Support"}}},
    }};
}

TEST(CocoaMenu, KeepsTheModelsOrderOfSubmenusItemsAndSeparators) {
    RecordingSink sink;
    build_menu(full_menu(), "Quorvelin", sink);
    // The name passed to build_menu ends the titles of About, Hide and Quit, while Hide Others and
    // Show All do without it. Comparing the whole list also catches an extra, missing or misplaced
    // separator.
    const std::vector<std::string> expected{
        "submenu Quorvelin", "item About Quorvelin", "separator", "item Hide Quorvelin", "item Hide Others",
        "item Show All", "separator", "item Quit Quorvelin",
        "submenu Edit", "item Undo", "item Redo", "separator", "item Cut", "item Copy", "item Paste",
        "item Select All",
        "submenu Help", "item How to Use", "item Support"};
    EXPECT_EQ(sink.calls, expected);
}

// One expected row. The title is also the key by which the row is looked up; an empty key with
// modifiers 0 means no shortcut. Shift is stated in the modifiers and the letter stays lower case,
// as with Redo's z.
struct StandardCase {
    const char* title;
    const char* selector;
    const char* key;
    unsigned long modifiers;
};

class CocoaStandardItem : public testing::TestWithParam<StandardCase> {};

// AppKit's titles, selectors and Command shortcuts; the choice goes down the
// responder chain (nil target) to the web view or NSApp.
TEST_P(CocoaStandardItem, HasAppKitsSelectorAndShortcut) {
    RecordingSink sink;
    build_menu(full_menu(), "Quorvelin", sink);
    const StandardCase& c = GetParam();
    const MenuRow& row = sink.row(c.title);
    EXPECT_EQ(row.selector, c.selector);
    EXPECT_EQ(row.key, c.key);
    EXPECT_EQ(row.modifiers, c.modifiers);
    EXPECT_EQ(row.target, Target::FirstResponder);
    // A standard row carries neither a program's id nor About options; those belong to the rows
    // whose target is the shell.
    EXPECT_TRUE(row.program_id.empty());
    EXPECT_EQ(row.about, nullptr);
}

// About is left out because its target is the shell, not the first responder, and it has a test of
// its own. Two pairs share a letter and differ only in modifiers: Hide and Hide Others by Option,
// Undo and Redo by Shift.
INSTANTIATE_TEST_SUITE_P(
    Items, CocoaStandardItem,
    testing::Values(StandardCase{"Hide Quorvelin", "hide:", "h", kCommandKey},
                    StandardCase{"Hide Others", "hideOtherApplications:", "h", kOptionKey | kCommandKey},
                    StandardCase{"Show All", "unhideAllApplications:", "", 0},
                    StandardCase{"Quit Quorvelin", "terminate:", "q", kCommandKey},
                    StandardCase{"Undo", "undo:", "z", kCommandKey},
                    StandardCase{"Redo", "redo:", "z", kShiftKey | kCommandKey},
                    StandardCase{"Cut", "cut:", "x", kCommandKey},
                    StandardCase{"Copy", "copy:", "c", kCommandKey},
                    StandardCase{"Paste", "paste:", "v", kCommandKey},
                    StandardCase{"Select All", "selectAll:", "a", kCommandKey}));

// The values are written out as numbers so the check needs no AppKit header. They are bits 17, 19
// and 20, each separate, so they combine with |: Redo's mask is 0x20000 | 0x100000 = 0x120000.
TEST(CocoaMenu, ModifierBitsAreThoseOfNSEventModifierFlags) {
    EXPECT_EQ(kShiftKey, 0x20000u);
    EXPECT_EQ(kOptionKey, 0x80000u);
    EXPECT_EQ(kCommandKey, 0x100000u);
}

TEST(CocoaMenu, TitlesNameTheApplicationAsTheSystemReportsIt) {
    RecordingSink sink;
    // The name differs from the model's first submenu title, Quorvelin, so a builder that took the
    // name from the model would fail here. row() throws on a missing title, which makes the lookup
    // itself the check.
    build_menu(full_menu(), "Quorvelin Beta", sink);
    EXPECT_NO_THROW(sink.row("About Quorvelin Beta"));
    EXPECT_NO_THROW(sink.row("Hide Quorvelin Beta"));
    EXPECT_NO_THROW(sink.row("Quit Quorvelin Beta"));
}

TEST(CocoaMenu, AboutShowsTheStandardPanelWithTheModelsOptions) {
    // A local rather than a temporary as in the other tests: the row's about pointer is followed
    // below, after build_menu has returned, and the model is still alive then.
    const shell::MenuModel menu = full_menu();
    RecordingSink sink;
    build_menu(menu, "Quorvelin", sink);
    const MenuRow& about = sink.row("About Quorvelin");
    EXPECT_EQ(about.target, Target::Shell);
    EXPECT_EQ(about.selector, kAboutItemSelector);
    EXPECT_TRUE(about.key.empty());
    // Stops the test here if the pointer is null, before the next lines follow it.
    ASSERT_NE(about.about, nullptr);
    EXPECT_EQ(about.about->version, "");
    EXPECT_EQ(about.about->copyright, "Copyright line");
}

TEST(CocoaMenu, ProgramItemsReachTheShellWithTheirIdsAndNoShortcut) {
    RecordingSink sink;
    build_menu(full_menu(), "Quorvelin", sink);
    // Both items have the same selector, so the id is the only thing that tells the shell which
    // one was chosen.
    for (auto [title, id] : {std::pair{"How to Use", "how_to_use"}, std::pair{"Support", "support_link"}}) {
        const MenuRow& row = sink.row(title);
        EXPECT_EQ(row.target, Target::Shell) << title;
        EXPECT_EQ(row.selector, kProgramItemSelector) << title;
        EXPECT_EQ(row.program_id, id) << title;
        EXPECT_TRUE(row.key.empty()) << title;
        EXPECT_EQ(row.modifiers, 0u) << title;
    }
}

// ---- Window operations ---------------------------------------------------

TEST(CocoaWindowOps, ReadsEverySetterWithItsFlag) {
    // Walks the table itself, so a setter added to it is covered without a change here. Trying
    // both values catches a reader that always gives the same flag.
    for (const auto& entry : window_ops()) {
        if (!entry.takes_flag) continue;
        for (bool value : {true, false}) {
            auto call = read_window_call(entry.name, Json{{"value", value}});
            ASSERT_TRUE(std::holds_alternative<WindowCall>(call)) << entry.name;
            EXPECT_EQ(std::get<WindowCall>(call).op, entry.op) << entry.name;
            EXPECT_EQ(std::get<WindowCall>(call).flag, value) << entry.name;
        }
    }
}

TEST(CocoaWindowOps, RefusesASetterWithoutABooleanValue) {
    // Missing, number, string and null: nothing is converted to a boolean, not even 1 or "true",
    // and all four get the same message.
    for (const Json& args : {Json::object(), Json{{"value", 1}}, Json{{"value", "true"}}, Json{{"value", nullptr}}}) {
        auto call = read_window_call("window:set_simple_fullscreen", args);
        ASSERT_TRUE(std::holds_alternative<std::string>(call)) << args.dump();
        EXPECT_EQ(std::get<std::string>(call),
                  "invalid args `value` for window:set_simple_fullscreen: expected a boolean");
    }
}

TEST(CocoaWindowOps, QueriesNeedNoArguments) {
    auto call = read_window_call("window:center", Json::object());
    ASSERT_TRUE(std::holds_alternative<WindowCall>(call));
    EXPECT_EQ(std::get<WindowCall>(call).op, WindowOp::Center);
}

TEST(CocoaWindowOps, AnUnknownOperationIsNotSupported) {
    // A valid value is passed, so the name alone causes the refusal. The trailing space and the
    // capital W show that names must match exactly. The empty name is put into the message as it
    // is, leaving two spaces after "operation".
    for (const char* name : {"window:set_size", "window:close", "window:center ", "Window:center", ""}) {
        auto call = read_window_call(name, Json{{"value", true}});
        ASSERT_TRUE(std::holds_alternative<std::string>(call)) << name;
        EXPECT_EQ(std::get<std::string>(call), "operation " + std::string(name) + " is not supported by this shell");
    }
}

TEST(CocoaWindowOps, NamesAreUniqueAndGrantedToTheMainWindow) {
    const shell::Grant grant = app::main_window_grant();
    std::vector<std::string_view> names;
    for (const auto& entry : window_ops()) {
        // Built-ins are checked against the grant first, so an operation in the table but not in
        // the grant could never be reached from the page.
        EXPECT_TRUE(grant.operations.contains(entry.name)) << entry.name;
        names.push_back(entry.name);
    }
    // adjacent_find compares neighbours only, so equal names must be brought together first.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
}

TEST(CocoaWindowOps, CoversWhatThePageCalls) {
    // The operations are written out here, whereas the setter test compares with the table's own
    // entry and would not notice two swapped ones. center gets a value as well and accepts it,
    // though it needs none.
    for (auto [name, op] : {std::pair{"window:set_always_on_top", WindowOp::SetAlwaysOnTop},
                            std::pair{"window:set_simple_fullscreen", WindowOp::SetSimpleFullscreen},
                            std::pair{"window:set_fullscreen", WindowOp::SetFullscreen},
                            std::pair{"window:center", WindowOp::Center}}) {
        auto call = read_window_call(name, Json{{"value", true}});
        ASSERT_TRUE(std::holds_alternative<WindowCall>(call)) << name;
        EXPECT_EQ(std::get<WindowCall>(call).op, op) << name;
    }
}

// A frame in AppKit's points, with the primary screen's height and the scale, and the whole pixels
// the page should be told.
struct PositionCase {
    Rect frame;
    double primary_height;
    double scale;
    int x, y;
};

class CocoaPagePosition : public testing::TestWithParam<PositionCase> {};

// AppKit counts up from the bottom of the primary screen in points; the page
// counts down from its top in pixels.
TEST_P(CocoaPagePosition, FlipsToTheTopLeftInPixels) {
    const PositionCase& c = GetParam();
    // The expected value stands in parentheses because the preprocessor would otherwise split the
    // macro's arguments at the commas inside the braces.
    EXPECT_EQ(page_position(c.frame, c.primary_height, c.scale), (Json{{"x", c.x}, {"y", c.y}}));
}

// y is (primary height - frame y - frame height) * scale. For the screen to the left, (900 - 0 -
// 460) * 2 = 880 and x is -1440 * 2 = -2880; above the primary screen the result is negative, 900
// - 1000 - 460 = -560. The pointer has no size: (900 - 0.25) * 2 = 1799.5, which must round to
// 1800, not be cut to 1799.
INSTANTIATE_TEST_SUITE_P(
    Frames, CocoaPagePosition,
    testing::Values(PositionCase{{0, 0, 400, 460}, 900, 1, 0, 440},        // bottom left corner
                    PositionCase{{100, 440, 400, 460}, 900, 1, 100, 0},    // touching the top
                    PositionCase{{100, 440, 400, 460}, 900, 2, 200, 0},    // Retina
                    PositionCase{{-1440, 0, 400, 460}, 900, 2, -2880, 880},  // a screen to the left
                    PositionCase{{10, 1000, 400, 460}, 900, 1, 10, -560},  // a screen above
                    PositionCase{{0.5, 0.25, 0, 0}, 900, 2, 1, 1800}));    // the pointer, a point

TEST(CocoaWindowGeometry, SizesAreInPixels) {
    // The origin 3, 4 must not enter the result; only width and height are scaled, 400 * 2 = 800
    // and 460 * 2 = 920.
    EXPECT_EQ(page_size({3, 4, 400, 460}, 2), (Json{{"width", 800}, {"height", 920}}));
    EXPECT_EQ(page_size({3, 4, 400, 460}, 1), (Json{{"width", 400}, {"height", 460}}));
}

TEST(CocoaWindowGeometry, CentresInTheVisibleAreaOnWholePoints) {
    // A screen of 1440 x 900 with a menu bar of 25 points on top and a Dock of 70 below.
    const Rect area{0, 70, 1440, 805};
    // The window's present origin, 17, 3, plays no part. Across, (1440 - 400) / 2 = 520; upwards,
    // (805 - 488) / 2 = 158.5 becomes 158 and is added to the area's 70, above the Dock.
    const Rect placed = centred({17, 3, 400, 488}, area);
    EXPECT_EQ(placed.x, 520);
    EXPECT_EQ(placed.y, 70 + 158);
    EXPECT_EQ(placed.width, 400);
    EXPECT_EQ(placed.height, 488);
    // An odd remainder rounds down; a secondary screen keeps its origin.
    const Rect odd = centred({0, 0, 401, 461}, {-1280, 100, 1280, 800});
    // (1280 - 401) / 2 = 439.5 becomes 439, so x is -841. Cutting the sum -840.5 towards zero
    // would give -840, which is why a negative origin is tried.
    EXPECT_EQ(odd.x, -1280 + 439);
    EXPECT_EQ(odd.y, 100 + 169);
}

TEST(CocoaWindowColour, ReadsSixHexDigitsInEitherCase) {
    const auto blue = parse_hex_colour("#0b1b2a");
    ASSERT_TRUE(blue);
    // Each pair of digits is one channel, scaled so that ff is 1.0; here 0x0b is 11, giving 11 /
    // 255.
    EXPECT_DOUBLE_EQ(blue->red, 0x0b / 255.0);
    EXPECT_DOUBLE_EQ(blue->green, 0x1b / 255.0);
    EXPECT_DOUBLE_EQ(blue->blue, 0x2a / 255.0);
    const auto white = parse_hex_colour("#FFffFF");
    ASSERT_TRUE(white);
    EXPECT_DOUBLE_EQ(white->red + white->green + white->blue, 3.0);
}

TEST(CocoaWindowColour, RefusesWhatIsNotSixHexDigits) {
    // The two signed texts have the right length and would pass a number parser that accepts a
    // sign, so each character has to be a hex digit. The others lack the #, are too short or too
    // long, or have a leading space.
    for (const char* text : {"", "#", "0b1b2a", "#0b1b2", "#0b1b2a0", "#0b1g2a", "#+b1b2a", "#-1b1b2", " #0b1b2a"})
        EXPECT_FALSE(parse_hex_colour(text)) << '"' << text << '"';
}

}  // namespace
