// The runtime functions this program calls (objc/runtime.h), from Apple's
// documented signatures.
#pragma once

#include <objc/objc.h>

OBJC_EXPORT id objc_getClass(const char* name);
OBJC_EXPORT SEL sel_registerName(const char* str);
OBJC_EXPORT const char* sel_getName(SEL sel);
