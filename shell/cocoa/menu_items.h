// The application menu as AppKit sees it: each entry of the menu model as an
// item of the menu bar, with its title, the selector its choice sends, its key
// equivalent and modifier keys. Built without AppKit, so the table is the same
// on every machine; menu.mm hands each row to NSMenu.
#pragma once

#include <string>
#include <string_view>

#include "shell/menu_model.h"

namespace shell::cocoa {

// Modifier keys of a key equivalent, with the values of NSEventModifierFlags.
inline constexpr unsigned long kShiftKey = 1UL << 17;
inline constexpr unsigned long kOptionKey = 1UL << 19;
inline constexpr unsigned long kCommandKey = 1UL << 20;

// Where a chosen item's selector goes.
enum class Target {
    FirstResponder,  // nil target: the key window's responder chain, then NSApp
    Shell,           // the shell's own menu target (program items, the About panel)
};

// Sent to the shell's menu target for a program item; the item's tag is the
// row's program index.
inline constexpr std::string_view kProgramItemSelector = "programItemChosen:";
// Sent to the shell's menu target for the standard About item; it shows the
// standard About panel (orderFrontStandardAboutPanelWithOptions:) with the
// row's options.
inline constexpr std::string_view kAboutItemSelector = "aboutItemChosen:";

struct MenuRow {
    std::string title;
    std::string selector;
    Target target = Target::FirstResponder;
    std::string key;              // key equivalent; empty for none
    unsigned long modifiers = 0;  // with a key equivalent
    std::string program_id;       // program items: the id handed to the menu-event handlers
    const AboutOptions* about = nullptr;  // the About item: its panel options
};

// What the menu is built into. Calls come in the model's order: a submenu,
// its rows and separators, then the next submenu.
class MenuSink {
public:
    virtual ~MenuSink() = default;
    virtual void submenu(const std::string& title) = 0;
    virtual void item(const MenuRow& row) = 0;
    virtual void separator() = 0;
};

// Builds `menu` into `sink`. `app_name` is the running application's name as
// the system reports it (in "About", "Hide" and "Quit" titles). Standard items
// take AppKit's titles, selectors and Command shortcuts.
void build_menu(const MenuModel& menu, std::string_view app_name, MenuSink& sink);

}  // namespace shell::cocoa
