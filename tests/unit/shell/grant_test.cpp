/*
 * Checks which built-in operations the application's own grant lets a window call. Each case asks
 * is_granted about one window label and one operation name, against a definition that holds just
 * that grant. The last test looks at the text given for a refusal.
 */
#include <gtest/gtest.h>

#include "app/definition.h"
#include "shell/grant.h"

namespace {

// Uses the application's real grant, so changing what the main window may do means changing the
// table below.
shell::Definition definition() {
    shell::Definition d;
    d.grants.push_back(app::main_window_grant());
    return d;
}

struct Case {
    const char* label;
    const char* operation;
    bool allowed;
};

class GrantCheck : public testing::TestWithParam<Case> {};

TEST_P(GrantCheck, AllowsExactlyTheGrantedOperationsOfMain) {
    EXPECT_EQ(shell::is_granted(definition(), GetParam().label, GetParam().operation), GetParam().allowed);
}

// window:Center and Main differ from granted names only in case: both the operation and the label
// must match exactly.
INSTANTIATE_TEST_SUITE_P(
    Operations, GrantCheck,
    testing::Values(
        // what the page uses
        Case{"main", "window:set_always_on_top", true}, Case{"main", "window:set_simple_fullscreen", true},
        Case{"main", "window:set_fullscreen", true}, Case{"main", "window:center", true},
        Case{"main", "app:version", true}, Case{"main", "event:listen", true}, Case{"main", "event:unlisten", true},
        // granted, unused
        Case{"main", "window:inner_size", true}, Case{"main", "window:toggle_maximize", true},
        Case{"main", "webview:toggle_devtools", true}, Case{"main", "path:join", true},
        // not granted
        Case{"main", "window:set_size", false}, Case{"main", "window:set_position", false},
        Case{"main", "window:minimize", false}, Case{"main", "window:close", false},
        Case{"main", "window:set_decorations", false}, Case{"main", "window:Center", false},
        Case{"main", "", false},
        // another window gets nothing
        Case{"other", "window:center", false}, Case{"Main", "app:version", false}));

TEST(GrantCheck, RefusalNamesTheOperation) {
    EXPECT_NE(shell::refused_error("window:set_size").find("window:set_size"), std::string::npos);
}

}  // namespace
