/*
 * Assembles the shell::Definition the program starts from: its identity, a single window, the
 * embedded files, the icon, and the grant for that window's page. The asset functions return
 * spans, which do not own what they point at, so that data must stay valid for as long as the
 * definition relies on it.
 */
#include "app/definition.h"

#include <span>

namespace assets {
// Declared by hand, so a change to either definition must be repeated here; a differing return
// type alone may still link without an error.
std::span<const shell::EmbeddedFile> embedded_files();
std::span<const std::uint8_t> window_icon_rgba();
}  // namespace assets

namespace app {

// Operations are plain strings of the form group:operation, so a misspelt one still compiles. The
// commands answered by make_dispatcher, such as lock, are not listed here.
shell::Grant main_window_grant() {
    return {"main",
            {
                // window
                "window:list", "window:inner_position", "window:outer_position", "window:inner_size",
                "window:outer_size", "window:scale_factor", "window:title", "window:theme",
                "window:cursor_position", "window:current_monitor", "window:primary_monitor",
                "window:monitor_from_point", "window:available_monitors", "window:is_always_on_top",
                "window:is_closable", "window:is_decorated", "window:is_enabled", "window:is_focused",
                "window:is_fullscreen", "window:is_maximizable", "window:is_maximized", "window:is_minimizable",
                "window:is_minimized", "window:is_resizable", "window:is_visible", "window:toggle_maximize",
                "window:set_always_on_top", "window:set_fullscreen", "window:set_simple_fullscreen",
                "window:set_resizable", "window:center",
                // web view
                "webview:list", "webview:position", "webview:size", "webview:toggle_devtools",
                // application
                "app:version", "app:name", "app:identifier", "app:bundle_type", "app:shell_version",
                "app:register_listener", "app:remove_listener",
                // events
                "event:listen", "event:unlisten", "event:emit", "event:emit_to",
                // menus
                "menu:new", "menu:append", "menu:prepend", "menu:insert", "menu:remove", "menu:remove_at",
                "menu:items", "menu:get", "menu:popup", "menu:create_default", "menu:set_as_app_menu",
                "menu:set_as_window_menu", "menu:set_as_windows_menu_for_nsapp", "menu:set_as_help_menu_for_nsapp",
                "menu:text", "menu:set_text", "menu:is_enabled", "menu:set_enabled", "menu:is_checked",
                "menu:set_checked", "menu:set_accelerator", "menu:set_icon",
                // tray
                "tray:new", "tray:get_by_id", "tray:remove_by_id", "tray:set_icon", "tray:set_icon_as_template",
                "tray:set_menu", "tray:set_show_menu_on_left_click", "tray:set_temp_dir_path", "tray:set_title",
                "tray:set_tooltip", "tray:set_visible",
                // images
                "image:new", "image:from_bytes", "image:from_path", "image:rgba", "image:size",
                // paths
                "path:resolve_directory", "path:resolve", "path:normalize", "path:join", "path:dirname",
                "path:extname", "path:basename", "path:is_absolute",
                // resources
                "resources:close",
            }};
}

// Startup runs this on a separate thread, and an exception thrown here ends the program through
// panic.
shell::Definition make_definition() {
    shell::Definition definition;
    definition.identity = {"Quorvelin", QUORVELIN_VERSION, QUORVELIN_APP_ID};
    shell::WindowConfig main;
    // Must stay equal to the first field of main_window_grant, or the grant would name a window
    // that does not exist.
    main.label = "main";
    main.title = "Quorvelin";
    main.page = "index.html";
    main.width = 400;
    main.height = 460;
    // Only the starting state: the page's grant includes window:set_resizable.
    main.resizable = false;
    main.centered = true;
    main.visible = true;
    main.focused = true;
    main.decorated = true;
    // Copies main, so a setting changed after this line would not reach the definition.
    definition.windows.push_back(main);
    definition.files = assets::embedded_files();
    // The span carries only a byte count, so the dimensions are given beside it. At four bytes a
    // pixel, 32 by 32 takes 4096 bytes; an icon of another size needs both numbers changed.
    definition.icon = {32, 32, assets::window_icon_rgba()};
    definition.grants.push_back(main_window_grant());
    return definition;
}

}  // namespace app
