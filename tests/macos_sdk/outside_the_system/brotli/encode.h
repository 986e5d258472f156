// Found before this machine's copy by the check of the files built on Apple:
// the Mac build uses only the system's libraries, and a Mac has not this one.
#error "a library from outside macOS, which the Mac build does not have"
