/*
 * Sets a table of environment variables together, then removes them singly, each found by its enum
 * value.
 */
#include "shell/gtk/start_environment.h"

#include <glib.h>

#include <iterator>

namespace shell::gtk {
namespace {

struct Setting {
    const char* name;
    const char* value;
    bool ours;
};

Setting settings[] = {
    {"GDK_GL", "disable", false},
    {"__EGL_VENDOR_LIBRARY_FILENAMES", "/dev/null", false},
    {"JSC_useJIT", "false", false},
};
// Checks the count only; the entries must also follow the enum's order.
static_assert(std::size(settings) == static_cast<size_t>(StartSetting::WebProcessWithoutJit) + 1);

}  // namespace

void begin_start_settings() {
    for (Setting& s : settings) {
        // A variable that is present but empty counts as the user's.
        s.ours = !g_getenv(s.name);
        if (s.ours) g_setenv(s.name, s.value, TRUE);
    }
}

void end_start_setting(StartSetting setting) {
    Setting& s = settings[static_cast<size_t>(setting)];
    if (s.ours) g_unsetenv(s.name);
    // Shell::run calls this once per window; repeats then remove nothing.
    s.ours = false;
}

}  // namespace shell::gtk
