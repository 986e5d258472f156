// The macOS names the backend calls, declared for builds without the macOS
// SDK from their documented signatures. The definitions are the simulated
// system in this directory; the syntax check of tests/macos_sdk/ reads the
// same declarations for the Apple branch of the backend.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// ---- CoreFoundation -------------------------------------------------------

typedef const void* CFTypeRef;
// Boolean is one byte wide and any non-zero value means true, so code that stores it in a C++ bool
// or compares two of them should test against zero first.
typedef unsigned char Boolean;
typedef long CFIndex;
typedef std::uint32_t CFStringEncoding;
// Each handle points to its own incomplete struct, so passing a CFStringRef where a CFNumberRef is
// wanted does not compile. All of them still convert without a cast to CFTypeRef, which is how
// CFRetain and CFRelease take every kind; the way back needs a cast.
typedef const struct StandinCFAllocator* CFAllocatorRef;
typedef const struct StandinCFString* CFStringRef;
typedef const struct StandinCFNumber* CFNumberRef;
typedef const struct StandinCFDictionary* CFDictionaryRef;
typedef const struct StandinCFArray* CFArrayRef;
// Ports, run loops and sources are handles to non-const structs. Code that holds one as const
// void* has to cast the const away before it can use it as a handle again.
typedef struct StandinCFMachPort* CFMachPortRef;
typedef struct StandinCFRunLoop* CFRunLoopRef;
typedef struct StandinCFRunLoopSource* CFRunLoopSourceRef;
// A mode is an ordinary string handle, but the simulator recognises the common modes by address.
// Another string with the same text would be taken for a different mode.
typedef CFStringRef CFRunLoopMode;
typedef unsigned long CFOptionFlags;
typedef struct StandinCFRunLoopObserver* CFRunLoopObserverRef;
typedef CFOptionFlags CFRunLoopActivity;
// These are bits, joined with | into the activities argument of CFRunLoopObserverCreate and tested
// with &. The gap between 1UL << 2 and 1UL << 5 belongs to the values, so new entries must not
// renumber them.
enum : CFRunLoopActivity {
    kCFRunLoopEntry = 1UL << 0,
    kCFRunLoopBeforeTimers = 1UL << 1,
    kCFRunLoopBeforeSources = 1UL << 2,
    kCFRunLoopBeforeWaiting = 1UL << 5,
    kCFRunLoopAfterWaiting = 1UL << 6,
    kCFRunLoopExit = 1UL << 7,
};
typedef void (*CFRunLoopObserverCallBack)(CFRunLoopObserverRef observer, CFRunLoopActivity activity,
                                          void* info);
// Only info matters to the simulated observer. Its retain and release callbacks are not run, so
// whatever info points at has to outlive the observer.
typedef struct {
    CFIndex version;
    void* info;
    const void* (*retain)(const void* info);
    void (*release)(const void* info);
    CFStringRef (*copyDescription)(const void* info);
} CFRunLoopObserverContext;

enum : CFStringEncoding { kCFStringEncodingUTF8 = 0x08000100 };

typedef CFIndex CFNumberType;
// The type says how many bytes are read or written through valuePtr: four for kCFNumberSInt32Type,
// eight for kCFNumberSInt64Type. A mismatch with the variable behind the pointer would reach past
// its end or fill only half of it.
enum : CFNumberType {
    kCFNumberSInt32Type = 3,
    kCFNumberSInt64Type = 4,
};

typedef unsigned long CFTypeID;
typedef const struct StandinCFBoolean* CFBooleanRef;
// This is the struct of CFDictionaryRef without the const. A mutable dictionary therefore goes
// straight into the reading functions, while a read-only one cannot be passed to
// CFDictionarySetValue.
typedef struct StandinCFDictionary* CFMutableDictionaryRef;
typedef const struct StandinCFData* CFDataRef;
// A property list has no static type. Compare CFGetTypeID of the result with CFDictionaryGetTypeID
// before casting it to a dictionary, since a file may hold an array or a string at its top level.
typedef CFTypeRef CFPropertyListRef;
typedef struct StandinCFError* CFErrorRef;
typedef CFIndex CFPropertyListFormat;
enum : CFPropertyListFormat { kCFPropertyListXMLFormat_v1_0 = 100, kCFPropertyListBinaryFormat_v1_0 = 200 };
enum : CFOptionFlags {
    kCFPropertyListImmutable = 0,
    kCFPropertyListMutableContainers = 1,
    kCFPropertyListMutableContainersAndLeaves = 2,
};
typedef double CFTimeInterval;
// Both time types count seconds in a double, so a fire date half a second away is
// CFAbsoluteTimeGetCurrent() + 0.5.
typedef CFTimeInterval CFAbsoluteTime;
typedef struct StandinCFRunLoopTimer* CFRunLoopTimerRef;
typedef void (*CFRunLoopTimerCallBack)(CFRunLoopTimerRef timer, void* info);
// The members match CFRunLoopObserverContext, but the two are distinct types and a pointer to one
// is not accepted for the other.
typedef struct {
    CFIndex version;
    void* info;
    const void* (*retain)(const void* info);
    void (*release)(const void* info);
    CFStringRef (*copyDescription)(const void* info);
} CFRunLoopTimerContext;

// The callback tables are only compared by address here.
typedef struct {
    CFIndex version;
    // Equal contents are not enough to pass the address check: a copy of an exported table with
    // the same tag is still reported as a fault by CFDictionaryCreate and CFArrayCreate.
    const void* tag;
} CFDictionaryKeyCallBacks;
typedef struct {
    CFIndex version;
    const void* tag;
} CFDictionaryValueCallBacks;
typedef struct {
    CFIndex version;
    const void* tag;
} CFArrayCallBacks;

// In C++ a const object at namespace scope has internal linkage unless it was declared extern.
// These declarations have to be seen before the definitions, or other translation units could not
// link to them.
extern const CFAllocatorRef kCFAllocatorDefault;
extern const CFRunLoopMode kCFRunLoopCommonModes;
extern const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
extern const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;
extern const CFArrayCallBacks kCFTypeArrayCallBacks;
extern const CFBooleanRef kCFBooleanTrue;

// Ownership follows the function names: Create and Copy give the caller a reference to drop with
// CFRelease, Get only lends one. Anything lent that must outlive its owner needs a CFRetain.
CFTypeRef CFRetain(CFTypeRef cf);
// Null is not accepted here, unlike a message to nil on the Objective-C side. Callers must test a
// handle that may have failed to be created.
void CFRelease(CFTypeRef cf);
CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* cStr,
                                      CFStringEncoding encoding);
CFNumberRef CFNumberCreate(CFAllocatorRef allocator, CFNumberType theType, const void* valuePtr);
// keys and values are parallel arrays of numValues entries. The dictionary takes its own reference
// to each, so the caller still releases those it created.
CFDictionaryRef CFDictionaryCreate(CFAllocatorRef allocator, const void** keys,
                                   const void** values, CFIndex numValues,
                                   const CFDictionaryKeyCallBacks* keyCallBacks,
                                   const CFDictionaryValueCallBacks* valueCallBacks);
CFArrayRef CFArrayCreate(CFAllocatorRef allocator, const void** values, CFIndex numValues,
                         const CFArrayCallBacks* callBacks);
CFIndex CFArrayGetCount(CFArrayRef theArray);
CFTypeID CFGetTypeID(CFTypeRef cf);
CFTypeID CFDictionaryGetTypeID(void);
Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2);
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr);
CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef allocator, CFIndex capacity,
                                                 const CFDictionaryKeyCallBacks* keyCallBacks,
                                                 const CFDictionaryValueCallBacks* valueCallBacks);
void CFDictionarySetValue(CFMutableDictionaryRef theDict, const void* key, const void* value);
// The value is lent and null stands for a missing key, so check it before use and retain it if the
// dictionary may go first.
const void* CFDictionaryGetValue(CFDictionaryRef theDict, const void* key);
CFIndex CFDictionaryGetCount(CFDictionaryRef theDict);
CFDataRef CFDataCreate(CFAllocatorRef allocator, const std::uint8_t* bytes, CFIndex length);
// The pointer leads into the data object itself and ends with it. Read no more than
// CFDataGetLength bytes, as there is no terminator.
const std::uint8_t* CFDataGetBytePtr(CFDataRef theData);
CFIndex CFDataGetLength(CFDataRef theData);
CFDataRef CFPropertyListCreateData(CFAllocatorRef allocator, CFPropertyListRef propertyList,
                                   CFPropertyListFormat format, CFOptionFlags options, CFErrorRef* error);
CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef allocator, CFDataRef data, CFOptionFlags options,
                                               CFPropertyListFormat* format, CFErrorRef* error);
CFAbsoluteTime CFAbsoluteTimeGetCurrent(void);
// An interval of zero makes a timer that fires once; a positive one repeats until
// CFRunLoopTimerInvalidate.
CFRunLoopTimerRef CFRunLoopTimerCreate(CFAllocatorRef allocator, CFAbsoluteTime fireDate, CFTimeInterval interval,
                                       CFOptionFlags flags, CFIndex order, CFRunLoopTimerCallBack callout,
                                       CFRunLoopTimerContext* context);
void CFRunLoopAddTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFRunLoopMode mode);
// Invalidating stops the timer but does not drop the creator's reference, which still needs its
// CFRelease.
void CFRunLoopTimerInvalidate(CFRunLoopTimerRef timer);
const void* CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx);
CFRunLoopSourceRef CFMachPortCreateRunLoopSource(CFAllocatorRef allocator, CFMachPortRef port,
                                                 CFIndex order);
CFRunLoopRef CFRunLoopGetCurrent(void);
CFRunLoopRef CFRunLoopGetMain(void);
void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode);
void CFRunLoopRemoveSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode);
void CFMachPortInvalidate(CFMachPortRef port);
CFRunLoopObserverRef CFRunLoopObserverCreate(CFAllocatorRef allocator, CFOptionFlags activities,
                                             Boolean repeats, CFIndex order,
                                             CFRunLoopObserverCallBack callout,
                                             CFRunLoopObserverContext* context);
void CFRunLoopAddObserver(CFRunLoopRef rl, CFRunLoopObserverRef observer, CFRunLoopMode mode);
void CFRunLoopRemoveObserver(CFRunLoopRef rl, CFRunLoopObserverRef observer, CFRunLoopMode mode);

// Strings and character sets, for the web address check's Unicode facts.
// Only an Apple build calls them: the stand-in has no definitions.
typedef std::uint8_t UInt8;
// Wide enough for a whole code point. U+1F600 is one UTF32Char, though it takes two units in a
// CFString.
typedef std::uint32_t UTF32Char;
typedef struct StandinCFString* CFMutableStringRef;
typedef const struct StandinCFCharacterSet* CFCharacterSetRef;
typedef const struct StandinCFLocale* CFLocaleRef;
// The second member is a length, not an end: {2, 3} covers the indexes 2, 3 and 4.
struct CFRange {
    CFIndex location;
    CFIndex length;
};
typedef struct CFRange CFRange;
// Defined here and inline, so it may appear in many translation units and needs no definition at
// link time, unlike the functions around it.
inline CFRange CFRangeMake(CFIndex loc, CFIndex len) { return CFRange{loc, len}; }
typedef CFIndex CFStringNormalizationForm;
// Form D splits and form C joins: é is e plus U+0301 in D and the single U+00E9 in C. The K forms
// also replace compatibility characters, so the ligature U+FB01 becomes the two letters fi.
enum : CFStringNormalizationForm {
    kCFStringNormalizationFormD = 0,
    kCFStringNormalizationFormKD = 1,
    kCFStringNormalizationFormC = 2,
    kCFStringNormalizationFormKC = 3,
};
typedef CFIndex CFCharacterSetPredefinedSet;
enum : CFCharacterSetPredefinedSet {
    kCFCharacterSetControl = 1,
    kCFCharacterSetWhitespace = 2,
    kCFCharacterSetWhitespaceAndNewline = 3,
};
CFStringRef CFStringCreateWithBytes(CFAllocatorRef alloc, const UInt8* bytes, CFIndex numBytes,
                                    CFStringEncoding encoding, Boolean isExternalRepresentation);
// A maxLength of 0 sets no limit. The copy is needed because CFStringLowercase and
// CFStringNormalize change their string in place.
CFMutableStringRef CFStringCreateMutableCopy(CFAllocatorRef alloc, CFIndex maxLength, CFStringRef theString);
void CFStringLowercase(CFMutableStringRef theString, CFLocaleRef locale);
void CFStringNormalize(CFMutableStringRef theString, CFStringNormalizationForm theForm);
// Counts UTF-16 units, not characters or UTF-8 bytes, so it cannot size a UTF-8 buffer. One é in
// form C counts as 1 but takes two bytes.
CFIndex CFStringGetLength(CFStringRef theString);
CFIndex CFStringGetBytes(CFStringRef theString, CFRange range, CFStringEncoding encoding, UInt8 lossByte,
                         Boolean isExternalRepresentation, UInt8* buffer, CFIndex maxBufLen, CFIndex* usedBufLen);
CFCharacterSetRef CFCharacterSetGetPredefined(CFCharacterSetPredefinedSet theSetIdentifier);
Boolean CFCharacterSetIsLongCharacterMember(CFCharacterSetRef theSet, UTF32Char theChar);

// ---- CoreGraphics ---------------------------------------------------------

typedef double CGFloat;
struct CGPoint {
    CGFloat x;
    CGFloat y;
};
typedef struct CGPoint CGPoint;
struct CGSize {
    CGFloat width;
    CGFloat height;
};
typedef struct CGSize CGSize;
// The far edges lie just outside: a display at x 0 with width 1440 holds the columns 0 to 1439.
struct CGRect {
    CGPoint origin;
    CGSize size;
};
typedef struct CGRect CGRect;
typedef std::int32_t CGError;
enum : CGError { kCGErrorSuccess = 0, kCGErrorIllegalArgument = 1001 };
typedef std::uint32_t CGDirectDisplayID;
typedef int boolean_t;
// One bit for each event type, at the position given by the CGEventType value: key down is 10, so
// its bit is 1 << 10, or 0x400.
typedef std::uint64_t CGEventMask;
typedef struct StandinCGEvent* CGEventRef;
typedef struct StandinCGEventTapProxy* CGEventTapProxy;
typedef struct StandinCGEventSource* CGEventSourceRef;

enum CGEventType : std::uint32_t {
    kCGEventNull = 0,
    kCGEventLeftMouseDown = 1,
    kCGEventLeftMouseUp = 2,
    kCGEventRightMouseDown = 3,
    kCGEventRightMouseUp = 4,
    kCGEventMouseMoved = 5,
    kCGEventLeftMouseDragged = 6,
    kCGEventRightMouseDragged = 7,
    kCGEventKeyDown = 10,
    kCGEventKeyUp = 11,
    kCGEventFlagsChanged = 12,
    kCGEventScrollWheel = 22,
    kCGEventTabletPointer = 23,
    kCGEventTabletProximity = 24,
    kCGEventOtherMouseDown = 25,
    kCGEventOtherMouseUp = 26,
    kCGEventOtherMouseDragged = 27,
    // These two are notices about the tap, not input. They lie far beyond the 64 bits of a
    // CGEventMask, so they cannot be asked for and reach the callback whatever the mask says.
    kCGEventTapDisabledByTimeout = 0xFFFFFFFE,
    kCGEventTapDisabledByUserInput = 0xFFFFFFFF,
};

enum CGEventTapLocation : std::uint32_t {
    kCGHIDEventTap = 0,
    kCGSessionEventTap = 1,
    kCGAnnotatedSessionEventTap = 2,
};
enum CGEventTapPlacement : std::uint32_t {
    kCGHeadInsertEventTap = 0,
    kCGTailAppendEventTap = 1,
};
enum CGEventTapOptions : std::uint32_t {
    kCGEventTapOptionDefault = 0,
    kCGEventTapOptionListenOnly = 1,
};
enum CGMouseButton : std::uint32_t {
    kCGMouseButtonLeft = 0,
    kCGMouseButtonRight = 1,
    kCGMouseButtonCenter = 2,
};
enum CGEventField : std::uint32_t {
    kCGMouseEventNumber = 0,
    kCGMouseEventClickState = 1,
    kCGMouseEventButtonNumber = 3,
    kCGKeyboardEventKeycode = 9,
    kCGEventSourceUserData = 42,
};

// Returning the event passes it on and returning null swallows it. The event is lent for the call,
// so the callback does not release it.
typedef CGEventRef (*CGEventTapCallBack)(CGEventTapProxy proxy, CGEventType type,
                                         CGEventRef event, void* userInfo);

CFMachPortRef CGEventTapCreate(CGEventTapLocation tap, CGEventTapPlacement place,
                               CGEventTapOptions options, CGEventMask eventsOfInterest,
                               CGEventTapCallBack callback, void* userInfo);
void CGEventTapEnable(CFMachPortRef tap, bool enable);
bool CGEventTapIsEnabled(CFMachPortRef tap);
CGPoint CGEventGetLocation(CGEventRef event);
std::int64_t CGEventGetIntegerValueField(CGEventRef event, CGEventField field);
void CGEventSetIntegerValueField(CGEventRef event, CGEventField field, std::int64_t value);
CGEventRef CGEventCreateMouseEvent(CGEventSourceRef source, CGEventType mouseType,
                                   CGPoint mouseCursorPosition, CGMouseButton mouseButton);
void CGEventPost(CGEventTapLocation tap, CGEventRef event);
CGDirectDisplayID CGMainDisplayID(void);
std::size_t CGDisplayPixelsWide(CGDirectDisplayID display);
std::size_t CGDisplayPixelsHigh(CGDirectDisplayID display);
CGRect CGDisplayBounds(CGDirectDisplayID display);
CGError CGWarpMouseCursorPosition(CGPoint newCursorPosition);
CGError CGAssociateMouseAndMouseCursorPosition(boolean_t connected);
CGError CGDisplayHideCursor(CGDirectDisplayID display);
CGError CGDisplayShowCursor(CGDirectDisplayID display);

// ---- Accessibility (ApplicationServices) -------------------------------------

extern const CFStringRef kAXTrustedCheckOptionPrompt;
Boolean AXIsProcessTrustedWithOptions(CFDictionaryRef options);

// ---- Secure Event Input (Carbon's HIToolbox) --------------------------------

Boolean IsSecureEventInputEnabled(void);

// ---- IOKit power management -----------------------------------------------

typedef int IOReturn;
// 0xE00002BC is too large for a positive int, and an enumerator of a fixed underlying type may not
// narrow. The casts make the negative value explicit.
enum : IOReturn {
    kIOReturnSuccess = 0,
    kIOReturnError = static_cast<int>(0xE00002BC),
    kIOReturnNotFound = static_cast<int>(0xE00002F0),
};
typedef std::uint32_t IOPMAssertionID;
typedef std::uint32_t IOPMAssertionLevel;
enum : IOPMAssertionLevel { kIOPMAssertionLevelOff = 0, kIOPMAssertionLevelOn = 255 };

IOReturn IOPMAssertionCreateWithName(CFStringRef AssertionType, IOPMAssertionLevel AssertionLevel,
                                     CFStringRef AssertionName, IOPMAssertionID* AssertionID);
IOReturn IOPMAssertionRelease(IOPMAssertionID AssertionID);

// ---- IOKit HID event system -----------------------------------------------

typedef struct StandinIOHIDEventSystemClient* IOHIDEventSystemClientRef;
typedef struct StandinIOHIDServiceClient* IOHIDServiceClientRef;

// A usage has meaning only within its page: 0x06 is a keyboard on page 0x01, and 0x39 is Caps Lock
// on page 0x07. Pass the two numbers as a pair.
enum : std::uint32_t {
    kHIDPage_GenericDesktop = 0x01,
    kHIDPage_KeyboardOrKeypad = 0x07,
    kHIDUsage_GD_Mouse = 0x02,
    kHIDUsage_GD_Keyboard = 0x06,
    kHIDUsage_KeyboardCapsLock = 0x39,
};

IOHIDEventSystemClientRef IOHIDEventSystemClientCreateSimpleClient(CFAllocatorRef allocator);
// The caller owns the array but not the services in it. A service needed after the array is
// released must be retained on its own.
CFArrayRef IOHIDEventSystemClientCopyServices(IOHIDEventSystemClientRef client);
Boolean IOHIDServiceClientConformsTo(IOHIDServiceClientRef service, std::uint32_t usagePage,
                                     std::uint32_t usage);
Boolean IOHIDServiceClientSetProperty(IOHIDServiceClientRef service, CFStringRef key,
                                      CFTypeRef property);
CFTypeRef IOHIDServiceClientCopyProperty(IOHIDServiceClientRef service, CFStringRef key);
CFTypeRef IOHIDServiceClientGetRegistryID(IOHIDServiceClientRef service);

}  // extern "C"
