#include "shell/gtk/desktop.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "shell/gtk/start_environment.h"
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

// Without a session bus, anything that asks for one (GTK's portals when a
// view takes drops, the accessibility bridge) would have D-Bus launch a bus
// for this process alone, with an accessibility bus on it: no screen reader
// listens there, and both would outlive the program. So the process goes
// without, and leaves out the accessibility bridge unless the display names
// an accessibility bus of its own. Where a session bus exists a screen reader
// may be on it, and everything stays as it is.
void settle_session_bus() {
    if (session_bus_known()) return;
    go_without_session_bus();
    if (!display_has_accessibility_bus()) g_setenv("NO_AT_BRIDGE", "1", TRUE);
}

// Nothing in this process draws with GL (the page draws with the CPU), but
// GDK on X11 sets up GLX as it opens the display, to pick visuals fit for GL:
// that loads Mesa's driver with LLVM, waits for the X server's list of GL
// configurations and starts the driver's threads (about thirty), all before
// the window can be made. GDK is told to leave GL out for its own start.
bool init_gtk_without_gl() {
    const bool opened = gtk_init_check(nullptr, nullptr);
    end_start_setting(StartSetting::GdkWithoutGl);
    return opened;
}

}  // namespace

bool open_display(const Identity& identity) {
    g_set_prgname(identity.identifier.c_str());
    g_set_application_name(identity.product_name.c_str());
    settle_session_bus();
    if (!init_gtk_without_gl()) return false;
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
