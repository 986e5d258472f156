/*
 * Checks the application menu's structure, the address of the support page and the effect of
 * picking a menu id. The structure is read straight from the model that build_menu returns. The
 * parameterized test hands an id to handle_menu_event with a fake runtime and a recording opener,
 * then compares both the events and the opened addresses, so an unwanted effect fails as well as a
 * missing one.
 */
#include <gtest/gtest.h>

#include "app/menu.h"
#include "tests/support/fake_app.h"

namespace {

TEST(Menu, HasTheThreeSubmenusAndTheProgramItems) {
    shell::MenuModel menu = app::build_menu();
    // Stops here on another count, as the lines below index up to 2.
    ASSERT_EQ(menu.submenus.size(), 3u);
    EXPECT_EQ(menu.submenus[0].title, "Quorvelin");
    EXPECT_EQ(menu.submenus[1].title, "Edit");
    EXPECT_EQ(menu.submenus[2].title, "Help");

    const auto& help = menu.submenus[2].entries;
    ASSERT_EQ(help.size(), 2u);
    // std::get throws when the entry is of another kind, which fails the test. These ids are the
    // ones handle_menu_event is given in the table further down.
    EXPECT_EQ(std::get<shell::ProgramItem>(help[0]).id, "how_to_use");
    EXPECT_EQ(std::get<shell::ProgramItem>(help[0]).title, "How to Use");
    EXPECT_EQ(std::get<shell::ProgramItem>(help[1]).id, "support_link");
    EXPECT_EQ(std::get<shell::ProgramItem>(help[1]).title, "Support");

    using shell::StandardItem;
    // Collects the standard entries only, so the comparison covers their order and not the
    // separators.
    std::vector<StandardItem> edit;
    for (const auto& e : menu.submenus[1].entries)
        if (auto* s = std::get_if<shell::StandardEntry>(&e)) edit.push_back(s->item);
    EXPECT_EQ(edit, (std::vector<StandardItem>{StandardItem::Undo, StandardItem::Redo, StandardItem::Cut,
                                               StandardItem::Copy, StandardItem::Paste, StandardItem::SelectAll}));
    // The list above leaves separators out, so this one's place is checked by its index.
    EXPECT_TRUE(std::holds_alternative<shell::Separator>(menu.submenus[1].entries[2]));

    const auto& first = menu.submenus[0].entries[0];
#ifdef __APPLE__
    // On macOS About is the system's standard item: its panel shows an empty
    // version and one line of copyright.
    ASSERT_TRUE(std::holds_alternative<shell::StandardEntry>(first));
    const auto& about = std::get<shell::StandardEntry>(first);
    EXPECT_EQ(about.item, StandardItem::About);
    EXPECT_EQ(about.about.version, "");
    EXPECT_NE(about.about.copyright, "");
    EXPECT_EQ(about.about.copyright.find('\n'), std::string::npos);
#else
    // Here About is the program's own item, opening the page's about overlay.
    ASSERT_TRUE(std::holds_alternative<shell::ProgramItem>(first));
    EXPECT_EQ(std::get<shell::ProgramItem>(first).id, "about_quorvelin");
#endif
}

TEST(Menu, SupportPageIsHttpsWithPathAndFragment) {
    std::string url = app::support_url();
    EXPECT_EQ(url, std::string(QUORVELIN_SITE) + "/support#macos");
    // With position 0, rfind can match only at the very start, which makes it a prefix test.
    EXPECT_EQ(url.rfind("https://", 0), 0u);
}

// A picked id with the (event, payload) pairs it must emit and the addresses it must open.
struct Pick {
    const char* id;
    std::vector<std::pair<std::string, std::string>> events;
    std::vector<std::string> opened;
};

class MenuEvents : public testing::TestWithParam<Pick> {};

TEST_P(MenuEvents, EachIdGivesItsEventOrAction) {
    auto runtime = std::make_shared<testing_support::FakeRuntime>();
    std::vector<std::string> opened;
    app::handle_menu_event(shell::AppHandle(runtime), GetParam().id,
                           [&](const std::string& url) { opened.push_back(url); });
    std::vector<std::pair<std::string, std::string>> events;
    for (const auto& e : runtime->emitted()) events.emplace_back(e.event, e.payload);
    EXPECT_EQ(events, GetParam().events);
    EXPECT_EQ(opened, GetParam().opened);
}

// An id either emits one event, opens one address or does neither. Ids are case-sensitive, and an
// unknown or empty one is ignored without an error.
INSTANTIATE_TEST_SUITE_P(
    Ids, MenuEvents,
    testing::Values(Pick{"how_to_use", {{"show-help", "null"}}, {}},
                    Pick{"about_quorvelin", {{"show-about", "null"}}, {}},
                    Pick{"support_link", {}, {std::string(QUORVELIN_SITE) + "/support#macos"}},
                    Pick{"How_To_Use", {}, {}}, Pick{"quit", {}, {}}, Pick{"", {}, {}}));

}  // namespace
