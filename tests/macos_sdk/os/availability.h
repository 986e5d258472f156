// The first macOS version of a declaration, as Apple's documentation gives
// it, written so that the compiler checks it: for a Darwin target a use
// outside an @available() guard on an older deployment target is then
// diagnosed (-Wunguarded-availability). One platform per use is all the
// declarations here need: API_AVAILABLE(macos(10.15)).
#pragma once

#define QV_AVAILABILITY_macos(version) macos, introduced = version
#define API_AVAILABLE(platform) __attribute__((availability(QV_AVAILABILITY_##platform)))
