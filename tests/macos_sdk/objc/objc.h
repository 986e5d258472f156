// Declarations of the Objective-C runtime's basic types for the syntax check of
// the macOS code on machines without the macOS SDK. Written from Apple's
// documented signatures; only what this program uses is declared. The check
// uses clang's Apple runtime mode, in which `id`, `Class` and `SEL` are
// built in.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <os/availability.h>

typedef signed char BOOL;
#define YES ((BOOL)1)
#define NO ((BOOL)0)

#ifndef nil
#define nil nullptr
#endif
#ifndef Nil
#define Nil nullptr
#endif

#define OBJC_EXPORT extern "C"

typedef long NSInteger;
typedef unsigned long NSUInteger;

// The enumeration macros of Foundation's headers as they read in C++: an
// NS_ENUM is an enumeration of fixed type, an NS_OPTIONS the integer type
// itself (with an unnamed enumeration of its bits), so that options combine
// with | as they do on a Mac.
#define NS_ENUM(type, name) enum name : type name; enum name : type
#define NS_OPTIONS(type, name) type name; enum : type
#define NS_SWIFT_NAME(name)
#define NS_DESIGNATED_INITIALIZER __attribute__((objc_designated_initializer))
#define NS_RETURNS_RETAINED __attribute__((ns_returns_retained))
