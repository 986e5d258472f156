// Secure Event Input: while any program holds it (a password field, Terminal's
// Secure Keyboard Entry, a password manager), the system gives the event
// tap no key events at all, so keys, Command+Q and the system's shortcuts
// work under a lock that looks engaged. The lock is not taken while it is on,
// and ends once it comes on while locked.
#pragma once

namespace macos {

// Whether some program has Secure Event Input on now. Any thread.
bool secure_input_on();

// While locked, the system is asked a few times a second, on the main run
// loop; once it is on, the lock ends for the system (the page told). Main
// thread.
void watch_secure_input();
// Any thread; also when not watching.
void stop_watching_secure_input();

}  // namespace macos
