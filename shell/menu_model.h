// A platform-neutral description of the application menu. The program builds
// one; each platform shell turns it into its own menu.
#pragma once

#include <string>
#include <variant>
#include <vector>

namespace shell {

// Items whose title, shortcut and action come from the platform's conventions.
enum class StandardItem {
    About, Hide, HideOthers, ShowAll, Quit,
    Undo, Redo, Cut, Copy, Paste, SelectAll,
};

struct AboutOptions {
    std::string version;    // empty: shown as no version
    std::string copyright;
};

// An item of the program's own: choosing it reaches the menu-event handler.
struct ProgramItem {
    std::string id;
    std::string title;
};

struct StandardEntry {
    StandardItem item;
    AboutOptions about;  // only read for StandardItem::About
};

inline StandardEntry standard(StandardItem item) {
    StandardEntry entry;
    entry.item = item;
    return entry;
}

struct Separator {};

using MenuEntry = std::variant<ProgramItem, StandardEntry, Separator>;

struct Submenu {
    std::string title;
    std::vector<MenuEntry> entries;
};

struct MenuModel {
    std::vector<Submenu> submenus;
};

}  // namespace shell
