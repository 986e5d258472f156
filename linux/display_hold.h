// What holds the input on one kind of display, for the lock of input_lock.h:
// on X11 an active grab of the X server (x11_hold.cpp), on Wayland the
// compositor's shortcuts inhibited for the window, the pointer locked on it
// and idling held off (wayland_hold.cpp). The rest of the lock (the filter in
// front of GTK, the held-press rule, the D-Bus companions, ending the lock) is
// the same for both and lives in lock_controller.cpp. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <memory>

namespace linux_lock {

class DisplayHold {
public:
    virtual ~DisplayHold() = default;  // lets go of whatever it holds

    // An event about to go on to GTK: aimed at the page where the display
    // would report it elsewhere.
    virtual void aim(GdkEvent*) {}
    // Every event that goes on to GTK, before it does.
    virtual void watch(const GdkEvent*) {}
    // Any motion, passed or dropped.
    virtual void pointer_moved(const GdkEventMotion&) {}
};

// Called when the display takes the hold away for good (the lock must end).
using HoldLost = void (*)();

// The hold on an X11 display, or null when it cannot be had there (nothing
// held then).
std::unique_ptr<DisplayHold> hold_x11(GtkWidget* window, GdkSeat* seat, HoldLost lost);

// The hold on a Wayland display, or null when the compositor refuses it or
// lacks what it needs (nothing held then).
std::unique_ptr<DisplayHold> hold_wayland(GtkWidget* window, GdkSeat* seat, HoldLost lost);

}  // namespace linux_lock
