// A setting in the environment for what starts while it lives (GTK's own
// start, WebKit's context or its first web process), not for what the
// program starts later: a browser opened for a link gets the environment as
// it was. A variable the user set is left as it is.
#pragma once

#include <glib.h>

namespace shell::gtk {

class StartEnvironment {
public:
    StartEnvironment(const char* name, const char* value) : name_(name), set_(!g_getenv(name)) {
        if (set_) g_setenv(name, value, TRUE);
    }
    ~StartEnvironment() {
        if (set_) g_unsetenv(name_);
    }
    StartEnvironment(const StartEnvironment&) = delete;
    StartEnvironment& operator=(const StartEnvironment&) = delete;

private:
    const char* name_;
    bool set_;
};

}  // namespace shell::gtk
