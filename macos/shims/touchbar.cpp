// An empty system-modal Touch Bar while locked, so that no Touch Bar control
// acts on the system.
#include "macos/shims/objc_seam.h"
#include "macos/shims/selector_names.h"
#include "macos/shims/shims.h"

namespace {

using macos::objc::Id;
using macos::objc::Sel;

// The bar presented last, owned; touched only on the main thread.
Id blankTouchBar = nullptr;

constexpr long long placement = 1;

// The system-modal calls are not published by AppKit and were renamed in
// 10.14; a system may lack them altogether (no Touch Bar, or a release that
// dropped them), and an unanswered message raises while input is held.
struct ModalNames {
    Sel present;
    Sel dismiss;
};

ModalNames modal_names() {
    namespace objc = macos::objc;
    if (objc::os_at_least(10, 14))
        return {objc::selector(QV_SELECTOR_TEXT(QV_SEL_PRESENT_TOUCHBAR)),
                objc::selector(QV_SELECTOR_TEXT(QV_SEL_DISMISS_TOUCHBAR))};
    return {objc::selector(QV_SELECTOR_TEXT(QV_SEL_PRESENT_FUNCTIONBAR)),
            objc::selector(QV_SELECTOR_TEXT(QV_SEL_DISMISS_FUNCTIONBAR))};
}

// Both, or the bar is left alone: one that is shown and cannot be taken
// away would outlive the lock.
bool answers(Id cls, const ModalNames& names) {
    return cls && macos::objc::responds(cls, names.present) && macos::objc::responds(cls, names.dismiss);
}

}  // namespace

extern "C" void touchbar_blank(void) {
    namespace objc = macos::objc;
    const Id cls = objc::class_named("NSTouchBar");
    const ModalNames names = modal_names();
    if (!answers(cls, names)) return;
    const Id bar = objc::send(objc::alloc(cls), objc::selector(QV_SELECTOR_TEXT(QV_SEL_INIT)));
    if (!bar) return;
    const Id nothing = objc::new_empty_array();
    objc::send(bar, objc::selector(QV_SELECTOR_TEXT(QV_SEL_SET_ITEMS)), nothing);
    objc::release(nothing);
    // Without this, the system may give the bar a close box, which a wipe
    // taps and the Touch Bar's controls come back. A system without the call
    // gets the bar as it gives it.
    objc::set_system_modal_close_box(false);
    if (!objc::send(cls, names.present, bar, placement, nullptr)) {
        objc::release(bar);
        return;
    }
    // The earlier bar, if any, is let go without being dismissed.
    const Id earlier = blankTouchBar;
    blankTouchBar = bar;
    if (earlier) objc::release(earlier);
}

extern "C" void touchbar_restore(void) {
    namespace objc = macos::objc;
    if (!blankTouchBar) return;
    const Id cls = objc::class_named("NSTouchBar");
    const ModalNames names = modal_names();
    if (answers(cls, names)) objc::send(cls, names.dismiss, blankTouchBar);
    const Id bar = blankTouchBar;
    blankTouchBar = nullptr;
    objc::release(bar);
}
