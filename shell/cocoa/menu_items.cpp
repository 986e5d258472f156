/*
 * The menu model is walked once, in order, and each title, separator and item becomes one call on
 * the sink. Program entries are filled in on the spot, while standard ones go through a table of
 * titles, selectors and shortcuts. Rows are temporaries that last only for the call, so a sink
 * must copy what it wants to keep.
 */
#include "shell/cocoa/menu_items.h"

namespace shell::cocoa {
namespace {

MenuRow standard_row(const StandardEntry& entry, std::string_view app_name) {
    const std::string name(app_name);
    // Target is left at its default here, so these selectors travel the responder chain unless the
    // caller changes it.
    auto row = [](std::string title, std::string selector, std::string key = {}, unsigned long modifiers = 0) {
        MenuRow r;
        r.title = std::move(title);
        r.selector = std::move(selector);
        r.key = std::move(key);
        r.modifiers = modifiers;
        return r;
    };
    switch (entry.item) {
    case StandardItem::About: {
        MenuRow about = row("About " + name, std::string(kAboutItemSelector));
        about.target = Target::Shell;
        // Points into the caller's model, so it is valid only while that model lives and stays
        // unchanged.
        about.about = &entry.about;
        return about;
    }
    case StandardItem::Hide: return row("Hide " + name, "hide:", "h", kCommandKey);
    // Shares the key "h" with Hide; the Option bit alone tells the two shortcuts apart.
    case StandardItem::HideOthers: return row("Hide Others", "hideOtherApplications:", "h", kOptionKey | kCommandKey);
    case StandardItem::ShowAll: return row("Show All", "unhideAllApplications:");
    case StandardItem::Quit: return row("Quit " + name, "terminate:", "q", kCommandKey);
    case StandardItem::Undo: return row("Undo", "undo:", "z", kCommandKey);
    case StandardItem::Redo: return row("Redo", "redo:", "z", kShiftKey | kCommandKey);
    case StandardItem::Cut: return row("Cut", "cut:", "x", kCommandKey);
    case StandardItem::Copy: return row("Copy", "copy:", "c", kCommandKey);
    case StandardItem::Paste: return row("Paste", "paste:", "v", kCommandKey);
    case StandardItem::SelectAll: return row("Select All", "selectAll:", "a", kCommandKey);
    }
    // Reached only by a value outside the listed items, and gives a row with an empty title and
    // selector.
    return {};
}

}  // namespace

void build_menu(const MenuModel& menu, std::string_view app_name, MenuSink& sink) {
    for (const auto& submenu : menu.submenus) {
        sink.submenu(submenu.title);
        for (const auto& entry : submenu.entries) {
            if (std::holds_alternative<Separator>(entry)) {
                sink.separator();
            } else if (auto* own = std::get_if<ProgramItem>(&entry)) {
                MenuRow row;
                row.title = own->title;
                row.selector = std::string(kProgramItemSelector);
                row.target = Target::Shell;
                row.program_id = own->id;
                sink.item(row);
            } else {
                // Separators and program items are ruled out by now; std::get would throw if the
                // entry held anything but a StandardEntry.
                sink.item(standard_row(std::get<StandardEntry>(entry), app_name));
            }
        }
    }
}

}  // namespace shell::cocoa
