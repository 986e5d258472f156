// An empty system-modal Touch Bar while locked, so that no Touch Bar control
// acts on the system.
#include "macos/shims/objc_seam.h"
#include "macos/shims/shims.h"

namespace {

using macos::objc::Id;

// The bar presented last, owned; touched only on the main thread.
Id blankTouchBar = nullptr;

constexpr long long placement = 1;

// The system-modal calls are not published by AppKit and were renamed in 10.14.
bool touchbar_names() { return macos::objc::os_at_least(10, 14); }

}  // namespace

extern "C" void touchbar_blank(void) {
    namespace objc = macos::objc;
    const Id cls = objc::class_named("NSTouchBar");
    const Id bar = objc::send(objc::alloc(cls), objc::selector("init"));
    if (!bar) return;
    const Id nothing = objc::new_empty_array();
    objc::send(bar, objc::selector("setDefaultItemIdentifiers:"), nothing);
    objc::release(nothing);
    objc::send(cls,
               objc::selector(touchbar_names()
                                  ? "presentSystemModalTouchBar:placement:systemTrayItemIdentifier:"
                                  : "presentSystemModalFunctionBar:placement:systemTrayItemIdentifier:"),
               bar, placement, nullptr);
    // The earlier bar, if any, is let go without being dismissed.
    const Id earlier = blankTouchBar;
    blankTouchBar = bar;
    if (earlier) objc::release(earlier);
}

extern "C" void touchbar_restore(void) {
    namespace objc = macos::objc;
    if (!blankTouchBar) return;
    objc::send(objc::class_named("NSTouchBar"),
               objc::selector(touchbar_names() ? "dismissSystemModalTouchBar:"
                                               : "dismissSystemModalFunctionBar:"),
               blankTouchBar);
    const Id bar = blankTouchBar;
    blankTouchBar = nullptr;
    objc::release(bar);
}
