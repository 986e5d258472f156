// The keyboards' own key mappings, kept on disk for as long as the lock's
// mapping is in force: a run that ends without unlocking (a crash, a kill)
// leaves them there for the next start to put back.
#pragma once

#include <string>

#include "macos/apple_api.h"

namespace macos::keyboard_store {

// ~/Library/Application Support/<identifier>/keyboard-mappings.plist; empty
// when there is no home folder.
std::string path();

// Replaces what is stored with `saved` (keyboard → its own mapping), whole or
// not at all. False when it is not on disk.
bool write(CFDictionaryRef saved);

// What is stored, as a dictionary the caller owns and may change; null when
// nothing is, or it cannot be read.
CFMutableDictionaryRef read();

void forget();

}  // namespace macos::keyboard_store
