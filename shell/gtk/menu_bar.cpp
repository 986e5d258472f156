// The application menu as a GtkMenuBar at the top of the window.
#include "shell/gtk/shell.h"

namespace shell::gtk {
namespace {

// How a standard item appears in the menu. A null label means the item is left out, and key 0
// means it has no shortcut. The label is only borrowed, never freed through this struct.
struct StandardLook {
    const char* label;
    guint key;
    GdkModifierType mods;
};

StandardLook standard_look(StandardItem item, const std::string& app_name) {
    // The composed labels are static because the result carries a bare pointer into them: with the
    // name "Notes", Quit points at "Quit Notes" after the return. The next call for the same item
    // overwrites that text, so a caller uses the label at once.
    static std::string about, hide, quit;
    switch (item) {
    case StandardItem::About: about = "About " + app_name; return {about.c_str(), 0, GdkModifierType(0)};
    case StandardItem::Hide: hide = "Hide " + app_name; return {hide.c_str(), GDK_KEY_h, GDK_CONTROL_MASK};
    case StandardItem::Quit: quit = "Quit " + app_name; return {quit.c_str(), GDK_KEY_q, GDK_CONTROL_MASK};
    case StandardItem::Undo: return {"Undo", GDK_KEY_z, GDK_CONTROL_MASK};
    case StandardItem::Redo: return {"Redo", GDK_KEY_z, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK)};
    case StandardItem::Cut: return {"Cut", GDK_KEY_x, GDK_CONTROL_MASK};
    case StandardItem::Copy: return {"Copy", GDK_KEY_c, GDK_CONTROL_MASK};
    case StandardItem::Paste: return {"Paste", GDK_KEY_v, GDK_CONTROL_MASK};
    case StandardItem::SelectAll: return {"Select All", GDK_KEY_a, GDK_CONTROL_MASK};
    case StandardItem::HideOthers:
    case StandardItem::ShowAll: break;
    }
    return {nullptr, 0, GdkModifierType(0)};
}

// Null for an item that is no editing command; set_menu relies on that to go on to Hide, Quit and
// About.
const char* editing_command(StandardItem item) {
    switch (item) {
    case StandardItem::Undo: return WEBKIT_EDITING_COMMAND_UNDO;
    case StandardItem::Redo: return WEBKIT_EDITING_COMMAND_REDO;
    case StandardItem::Cut: return WEBKIT_EDITING_COMMAND_CUT;
    case StandardItem::Copy: return WEBKIT_EDITING_COMMAND_COPY;
    case StandardItem::Paste: return WEBKIT_EDITING_COMMAND_PASTE;
    case StandardItem::SelectAll: return WEBKIT_EDITING_COMMAND_SELECT_ALL;
    default: return nullptr;
    }
}

void on_activate(GtkMenuItem*, gpointer data) { (*static_cast<std::function<void()>*>(data))(); }

GtkWidget* action_item(const char* label, std::function<void()> action) {
    GtkWidget* item = gtk_menu_item_new_with_label(label);
    // The connection owns the heap copy of the action: GTK runs the deleter when the handler goes,
    // at the latest with the item, so the action lives as long as it can be activated.
    g_signal_connect_data(item, "activate", G_CALLBACK(on_activate), new std::function<void()>(std::move(action)),
                          [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
                          GConnectFlags(0));
    return item;
}

}  // namespace

// Builds a separate bar and shortcut group for each window, since a GTK widget can have only one
// parent. Returns an empty string on success, otherwise the error text.
std::string Shell::set_menu(const MenuModel& menu) {
    if (!main_.is_current()) return "the menu can only be set on the main thread";
    for (auto& window : windows_) {
        GtkWidget* bar = gtk_menu_bar_new();
        GtkAccelGroup* accels = gtk_accel_group_new();
        Window* target = window.get();
        // Weak, so that a menu item does not keep alive the shell that holds its window.
        std::weak_ptr<Shell> weak = weak_from_this();
        for (const auto& submenu : menu.submenus) {
            GtkWidget* top = gtk_menu_item_new_with_label(submenu.title.c_str());
            GtkWidget* items = gtk_menu_new();
            gtk_menu_set_accel_group(GTK_MENU(items), accels);
            for (const auto& entry : submenu.entries) {
                GtkWidget* item = nullptr;
                if (std::holds_alternative<Separator>(entry)) {
                    item = gtk_separator_menu_item_new();
                } else if (auto* own = std::get_if<ProgramItem>(&entry)) {
                    // Copied, because the item can be activated long after the caller's menu model
                    // is gone.
                    std::string id = own->id;
                    item = action_item(own->title.c_str(), [weak, id] {
                        if (auto shell = weak.lock())
                            for (auto& handler : shell->menu_events_) handler(shell->handle(), id);
                    });
                } else {
                    const auto& standard = std::get<StandardEntry>(entry);
                    StandardLook look = standard_look(standard.item, definition_.identity.product_name);
                    if (!look.label) continue;  // no meaning on this desktop
                    std::function<void()> action;
                    // The order matters: the last branch takes whatever is left, which is About
                    // only because HideOthers and ShowAll were skipped above. A new standard item
                    // needs a branch of its own, or it would open the About dialog.
                    if (const char* command = editing_command(standard.item))
                        action = [target, command] { target->execute_editing_command(command); };
                    else if (standard.item == StandardItem::Hide)
                        action = [target] { gtk_window_iconify(target->gtk_window()); };
                    else if (standard.item == StandardItem::Quit)
                        action = [weak] {
                            if (auto shell = weak.lock()) shell->quit();
                        };
                    else  // About: the desktop has no panel of its own to show
                        action = [target, this] {
                            GtkWidget* about = gtk_about_dialog_new();
                            gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(about),
                                                              definition_.identity.product_name.c_str());
                            gtk_window_set_transient_for(GTK_WINDOW(about), target->gtk_window());
                            // Runs a nested main loop until the dialog is answered or closed. It
                            // does not destroy the dialog, hence the next call.
                            gtk_dialog_run(GTK_DIALOG(about));
                            gtk_widget_destroy(about);
                        };
                    item = action_item(look.label, std::move(action));
                    if (look.key)
                        gtk_widget_add_accelerator(item, "activate", accels, look.key, look.mods, GTK_ACCEL_VISIBLE);
                }
                gtk_menu_shell_append(GTK_MENU_SHELL(items), item);
            }
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), items);
            gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
        }
        gtk_window_add_accel_group(window->gtk_window(), accels);
        // The window took its own reference when the group was added; this drops the one from
        // creation.
        g_object_unref(accels);
        window->install_menu_bar(bar);
    }
    return {};
}

}  // namespace shell::gtk
