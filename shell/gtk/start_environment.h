// Settings in the environment for what starts early (GTK's own start,
// WebKit's context, its first web process), not for what the program starts
// later: a browser opened for a link gets the environment as it was. A
// variable the user set is left as it is.
//
// They are all put in place at once while the process has a single thread:
// adding a variable may move the whole environment to a new place, under
// another thread's getenv. Taking one out later only moves entries within it.
#pragma once

namespace shell::gtk {

enum class StartSetting {
    GdkWithoutGl,          // GDK_GL=disable, until GTK has opened the display
    ContextWithoutGl,      // no EGL vendor, until WebKit's context is made
    WebProcessWithoutJit,  // JSC_useJIT=false, until the first page is asked for
};

// Call while the process has one thread, before GTK starts.
void begin_start_settings();
// What the setting was for has started: it goes, unless the user had set it.
void end_start_setting(StartSetting setting);

}  // namespace shell::gtk
