// One running instance per user and display. The first launch holds a lock
// on a file in the user's runtime directory and listens on a socket beside
// it; a later launch finds the lock held, asks the running instance over the
// socket to bring its window forward, and ends without opening the display,
// so it never meets a lock's grab. The kernel lets go of the lock however the
// holder ends, so a crash leaves nothing in the way of the next start; a
// clean exit also removes the two files.
//
// This does not rest on the session bus (GApplication's uniqueness): without
// one, in a headless run or a bare X session, every launch would run alone.
#pragma once

#include <string>

namespace shell::gtk {

enum class Launch {
    First,       // this process is the instance
    HandedOver,  // another instance runs and has been asked to come forward
    Unanswered,  // another instance runs and did not answer
};

// Before the display is opened: claims the instance of `identifier` for this
// user's display, or hands the launch (and its startup id) to the running one.
Launch claim_instance(const std::string& identifier);

// The first instance, once GTK runs: each later launch brings its windows
// forward. Main thread.
void serve_later_launches();

// The first instance, on its clean way out: later launches are no longer
// served, and the socket and the lock's file are removed (the lock itself is
// held until the process ends). Main thread.
void withdraw_instance();

}  // namespace shell::gtk
