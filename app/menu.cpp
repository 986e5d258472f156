/*
 * Describes the application menu as data and acts on the program's own items when they are chosen.
 * The ids given to ProgramItem in build_menu are the strings handle_menu_event compares, so the
 * two must change together. Help and about emit an event to the application, while support opens a
 * web address through the function passed in.
 */
#include "app/menu.h"

namespace app {

// The path begins with a slash, so QUORVELIN_SITE must not end with one.
std::string support_url() { return std::string(QUORVELIN_SITE) + "/support#macos"; }

shell::MenuModel build_menu() {
    using shell::ProgramItem;
    using shell::Separator;
    using shell::StandardEntry;
    using shell::StandardItem;

    shell::Submenu help{"Help", {ProgramItem{"how_to_use", "How to Use"}, ProgramItem{"support_link", "Support"}}};

#ifdef __APPLE__
    shell::MenuEntry about = StandardEntry{StandardItem::About, shell::AboutOptions{"", "Copyright \u00a9 2026 Quorvelin"}};
#else
    // No desktop here has an About panel of its own: the page's about overlay
    // takes its place.
    shell::MenuEntry about = ProgramItem{"about_quorvelin", "About Quorvelin"};
#endif
    shell::Submenu application{"Quorvelin",
                               {about, Separator{}, shell::standard(StandardItem::Hide), shell::standard(StandardItem::HideOthers),
                                shell::standard(StandardItem::ShowAll), Separator{}, shell::standard(StandardItem::Quit)}};
    shell::Submenu edit{"Edit",
                        {shell::standard(StandardItem::Undo), shell::standard(StandardItem::Redo), Separator{},
                         shell::standard(StandardItem::Cut), shell::standard(StandardItem::Copy),
                         shell::standard(StandardItem::Paste), shell::standard(StandardItem::SelectAll)}};
    // macOS shows the first submenu as the application menu, so application stays in front.
    return {{application, edit, help}};
}

void handle_menu_event(const shell::AppHandle& app, std::string_view id,
                       const std::function<void(const std::string&)>& open_url) {
    if (id == "how_to_use")
        app.emit("show-help", nullptr);
    else if (id == "support_link")
        open_url(support_url());
    else if (id == "about_quorvelin")
        app.emit("show-about", nullptr);
}

}  // namespace app
