// Where the macOS names come from: the system frameworks on Apple builds, the
// simulated system of tests/macos_standin/ everywhere else. Code in this directory
// includes this header and nothing else for CoreFoundation, CoreGraphics and
// IOKit.
#pragma once

#if defined(__APPLE__)
#include <ApplicationServices/ApplicationServices.h>
#include <Carbon/Carbon.h>
#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/hid/IOHIDUsageTables.h>
#include <IOKit/hidsystem/IOHIDEventSystemClient.h>
#include <IOKit/hidsystem/IOHIDServiceClient.h>
#include <IOKit/pwr_mgt/IOPMLib.h>

// Not declared by every SDK's public headers.
extern "C" IOHIDEventSystemClientRef IOHIDEventSystemClientCreateSimpleClient(CFAllocatorRef allocator);
#else
#include "tests/macos_standin/framework_names.h"
#endif
