// Forwards the workspace's will-sleep notification to one plain function.
#include <atomic>

#include "macos/shims/objc_seam.h"
#include "macos/shims/selector_names.h"
#include "macos/shims/shims.h"

namespace {

using macos::objc::Id;

// Installed on the main thread, where the observer's block runs too; but an
// unlock may come from another thread while the system ends the lock on the
// main one, and both uninstall: whoever takes the token removes it.
std::atomic<Id> sleep_observer{nullptr};             // the centre's token, retained
std::atomic<void (*)(void)> sleep_callback{nullptr};  // read when the notification arrives

// The block's body: the callback is looked up when the notification comes,
// so an uninstall in between silences it.
void on_will_sleep() {
    if (void (*callback)(void) = sleep_callback.load()) callback();
}

// The workspace's own centre: the sleep notification is posted only there.
Id workspace_center(Id& workspace) {
    namespace objc = macos::objc;
    workspace = objc::retain(
        objc::send(objc::class_named("NSWorkspace"), objc::selector(QV_SELECTOR_TEXT(QV_SEL_SHARED_WORKSPACE))));
    return objc::retain(objc::send(workspace, objc::selector(QV_SELECTOR_TEXT(QV_SEL_NOTIFICATION_CENTER))));
}

}  // namespace

extern "C" void sleep_observer_install(void (*callback)(void)) {
    namespace objc = macos::objc;
    if (sleep_observer) return;
    sleep_callback = callback;
    Id workspace = nullptr;
    const Id center = workspace_center(workspace);
    const Id queue = objc::retain(
        objc::send(objc::class_named("NSOperationQueue"), objc::selector(QV_SELECTOR_TEXT(QV_SEL_MAIN_QUEUE))));
    const Id token = objc::send_observer(center, objc::selector(QV_SELECTOR_TEXT(QV_SEL_ADD_OBSERVER)),
                                         objc::workspace_will_sleep_notification(), nullptr, queue,
                                         &on_will_sleep);
    const Id earlier = sleep_observer.exchange(objc::retain(token));
    if (earlier) objc::release(earlier);
    objc::release(queue);
    objc::release(center);
    objc::release(workspace);
}

extern "C" void sleep_observer_uninstall(void) {
    namespace objc = macos::objc;
    sleep_callback.store(nullptr);
    if (const Id token = sleep_observer.exchange(nullptr)) {
        Id workspace = nullptr;
        const Id center = workspace_center(workspace);
        objc::send(center, objc::selector(QV_SELECTOR_TEXT(QV_SEL_REMOVE_OBSERVER)), token);
        objc::release(center);
        objc::release(workspace);
        objc::release(token);
    }
}
