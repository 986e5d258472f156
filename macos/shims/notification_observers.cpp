// Forwards two of the system's notifications to plain functions: the
// workspace's will-sleep, and the application's did-resign-active (another
// app or a system dialog came to the front).
#include <atomic>

#include "macos/shims/objc_seam.h"
#include "macos/shims/selector_names.h"
#include "macos/shims/shims.h"

namespace {

using macos::objc::Id;

// One notification watched. Installed on the main thread, where the
// observer's block runs too; but an unlock may come from another thread
// while the system ends the lock on the main one, and both uninstall: whoever
// takes the token removes it.
struct Watch {
    std::atomic<Id> token{nullptr};            // the centre's token, retained
    std::atomic<void (*)(void)> callback{nullptr};  // read when the notification arrives
};

Watch SLEEP;
Watch RESIGN;

// The block's body: the callback is looked up when the notification comes,
// so an uninstall in between silences it.
template <Watch& watch>
void forward() {
    if (void (*callback)(void) = watch.callback.load()) callback();
}

// The centre a notification is posted on (owned), and what holds it (owned,
// or null).
struct Center {
    Id center;
    Id owner;
};

// The workspace's own centre: the sleep notification is posted only there.
Center workspace_center() {
    namespace objc = macos::objc;
    const Id workspace = objc::retain(
        objc::send(objc::class_named("NSWorkspace"), objc::selector(QV_SELECTOR_TEXT(QV_SEL_SHARED_WORKSPACE))));
    return {objc::retain(objc::send(workspace, objc::selector(QV_SELECTOR_TEXT(QV_SEL_NOTIFICATION_CENTER)))),
            workspace};
}

// The application's notifications come on the default centre.
Center default_center() {
    namespace objc = macos::objc;
    return {objc::retain(objc::send(objc::class_named("NSNotificationCenter"),
                                    objc::selector(QV_SELECTOR_TEXT(QV_SEL_DEFAULT_CENTER)))),
            nullptr};
}

void let_go(const Center& c) {
    macos::objc::release(c.center);
    if (c.owner) macos::objc::release(c.owner);
}

void install(Watch& watch, Center (*center_of)(), Id name, void (*handler)(), void (*callback)(void)) {
    namespace objc = macos::objc;
    if (watch.token) return;
    watch.callback = callback;
    const Center c = center_of();
    const Id queue = objc::retain(
        objc::send(objc::class_named("NSOperationQueue"), objc::selector(QV_SELECTOR_TEXT(QV_SEL_MAIN_QUEUE))));
    const Id token =
        objc::send_observer(c.center, objc::selector(QV_SELECTOR_TEXT(QV_SEL_ADD_OBSERVER)), name, nullptr, queue, handler);
    const Id earlier = watch.token.exchange(objc::retain(token));
    if (earlier) objc::release(earlier);
    objc::release(queue);
    let_go(c);
}

void uninstall(Watch& watch, Center (*center_of)()) {
    namespace objc = macos::objc;
    watch.callback.store(nullptr);
    if (const Id token = watch.token.exchange(nullptr)) {
        const Center c = center_of();
        objc::send(c.center, objc::selector(QV_SELECTOR_TEXT(QV_SEL_REMOVE_OBSERVER)), token);
        let_go(c);
        objc::release(token);
    }
}

}  // namespace

extern "C" void sleep_observer_install(void (*callback)(void)) {
    install(SLEEP, &workspace_center, macos::objc::workspace_will_sleep_notification(), &forward<SLEEP>, callback);
}

extern "C" void sleep_observer_uninstall(void) { uninstall(SLEEP, &workspace_center); }

extern "C" void resign_observer_install(void (*callback)(void)) {
    install(RESIGN, &default_center, macos::objc::application_did_resign_active_notification(), &forward<RESIGN>,
            callback);
}

extern "C" void resign_observer_uninstall(void) { uninstall(RESIGN, &default_center); }
