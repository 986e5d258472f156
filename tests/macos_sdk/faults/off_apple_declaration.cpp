// A call of what the program declares only off Apple: GLib's main loop is
// not the Mac's.
#include "diag/key_stream.h"

void watch_the_main_loop() {
#ifndef QUORVELIN_FAULT_FIXED
    diag::watch_glib_main_loop();
#endif
}
