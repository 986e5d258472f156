// C-callable shims over AppKit and IOKit: the Touch Bar, the keyboards' Caps
// Lock mapping and the observers of sleep and of another app coming to the
// front. They know nothing of the
// lock, report nothing and release every object they create.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Main thread only.
void touchbar_blank(void);
void touchbar_restore(void);

// Each keyboard's own mapping is kept, on disk too, while ours is in force,
// and put back by capslock_enable, which also undoes at start what a run
// that ended while locked left. Any thread.
void capslock_disable(void);
void capslock_enable(void);

// Main thread only. Calls `callback` when the system is about to sleep.
void sleep_observer_install(void (*callback)(void));
void sleep_observer_uninstall(void);
// Main thread only. Calls `callback` when another app or a system dialog
// comes to the front. Uninstall from any thread.
void resign_observer_install(void (*callback)(void));
void resign_observer_uninstall(void);

#ifdef __cplusplus
}
#endif
