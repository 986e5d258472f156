#include "shell/gtk/desktop.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "shell/session_bus.h"

namespace shell::gtk {
namespace {

// Whether the X display names an accessibility bus (the AT_SPI_BUS property
// of its root window, set by the bus's launcher), as GTK's bridge looks for
// it first.
bool display_has_accessibility_bus() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    bool found = false;
    Atom property = XInternAtom(display, "AT_SPI_BUS", True);
    if (property != None) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 1024, False, AnyPropertyType,
                               &type, &format, &items, &after, &data) == Success)
            found = type != None && items > 0;
        if (data) XFree(data);
    }
    XCloseDisplay(display);
    return found;
}

// GTK's accessibility bridge finds the accessibility bus through the display
// or asks the session bus for it. With neither, D-Bus would launch a session
// bus and an accessibility bus for it alone: no screen reader listens there,
// and both would outlive the program. Where a session bus exists, a screen
// reader may be on it, and the bridge stays.
void join_accessibility_where_reachable() {
    if (session_bus_known() || display_has_accessibility_bus()) return;
    g_setenv("NO_AT_BRIDGE", "1", TRUE);
}

}  // namespace

bool open_display(const Identity& identity) {
    g_set_prgname(identity.identifier.c_str());
    g_set_application_name(identity.product_name.c_str());
    join_accessibility_where_reachable();
    if (!gtk_init_check(nullptr, nullptr)) return false;
    // GTK derives a capitalised class from the program name as it starts;
    // windows made from now on take this one.
    gdk_set_program_class(identity.identifier.c_str());
    return true;
}

void present_windows(const char* startup_id) {
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next) {
        GtkWindow* window = GTK_WINDOW(item->data);
        if (gtk_window_get_window_type(window) != GTK_WINDOW_TOPLEVEL || gtk_window_get_transient_for(window) ||
            !gtk_widget_get_realized(GTK_WIDGET(window)))
            continue;
        if (startup_id && *startup_id) gtk_window_set_startup_id(window, startup_id);
        // The launch is the user's own doing; on X11 the server's time now
        // says so to a window manager that guards against focus stealing.
        guint32 time = GDK_CURRENT_TIME;
        GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
        if (GDK_IS_X11_WINDOW(surface)) time = gdk_x11_get_server_time(surface);
        gtk_window_present_with_time(window, time);
    }
    g_list_free(windows);
}

}  // namespace shell::gtk
