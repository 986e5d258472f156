// The built-in operations about the web view; the window's own are Window::perform.
#include "shell/gtk/shell.h"

namespace shell::gtk {

std::variant<Json, std::string> Shell::perform_builtin(Window& window, std::string_view op, const Json& args) {
    if (op == "webview:size") {
        GtkAllocation a;
        gtk_widget_get_allocation(GTK_WIDGET(window.view()), &a);
        return Json{{"width", a.width}, {"height", a.height}};
    }
    if (op == "webview:position") {
        GtkAllocation a;
        gtk_widget_get_allocation(GTK_WIDGET(window.view()), &a);
        return Json{{"x", a.x}, {"y", a.y}};
    }
    return window.perform(op, args);
}

}  // namespace shell::gtk
