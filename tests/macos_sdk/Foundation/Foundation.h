// Foundation as far as this program uses it, declared from Apple's documented
// signatures for the syntax check on machines without the macOS SDK. Every
// class, method, constant and type here carries the name and the argument and
// result types of Apple's documentation, so a message the real framework does
// not have, or one sent with the wrong types, fails the check. Nothing is
// copied from Apple's headers; what the program does not use is left out.
#pragma once

#include <objc/objc.h>

// ---- Geometry (CoreGraphics types that Foundation re-exports) -------------

typedef double CGFloat;
// Two doubles, x then y. The layout and order must stay as they are, because these structs are
// passed by value across the framework boundary.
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
struct CGRect {
    CGPoint origin;
    CGSize size;
};
typedef struct CGRect CGRect;
// The NS names are aliases, not new types, so an NSRect can go wherever a CGRect is expected
// without conversion.
typedef CGPoint NSPoint;
typedef CGSize NSSize;
typedef CGRect NSRect;

// Internal linkage lets several sources include the header without duplicate definitions.
// NSMakeRect(10, 20, 300, 200) spans x from 10 to 310 and y from 20 to 220; the last two arguments
// are sizes, not a far corner, and negative ones are stored unchecked.
static inline NSRect NSMakeRect(CGFloat x, CGFloat y, CGFloat w, CGFloat h) {
    NSRect r;
    r.origin.x = x;
    r.origin.y = y;
    r.size.width = w;
    r.size.height = h;
    return r;
}
extern "C" const NSPoint NSZeroPoint;
extern "C" const NSRect NSZeroRect;

typedef NSUInteger NSStringEncoding;
// The fixed underlying type lets the constant be passed as an encoding without a cast.
enum : NSStringEncoding { NSUTF8StringEncoding = 4 };

// ---- NSObject ---------------------------------------------------------------

@class NSString, NSDictionary, NSArray, NSError, NSURL, NSData;

// Shares its name with the class below, which adopts it. Protocols and classes have separate
// namespaces, so id<NSObject> means any object with these methods.
@protocol NSObject
- (BOOL)isEqual:(id)object;
- (BOOL)respondsToSelector:(SEL)aSelector;
- (BOOL)isKindOfClass:(Class)aClass;
@end

@protocol NSCopying
@end

@interface NSObject <NSObject>
+ (instancetype)alloc;
+ (instancetype)new;
+ (Class)class;
- (instancetype)init;
- (instancetype)retain;
- (oneway void)release;
- (instancetype)autorelease;
@end

// ---- Values and collections -------------------------------------------------

@interface NSString : NSObject <NSCopying>
+ (instancetype)stringWithUTF8String:(const char*)nullTerminatedCString;
- (instancetype)initWithBytes:(const void*)bytes length:(NSUInteger)len encoding:(NSStringEncoding)encoding;
- (instancetype)initWithUTF8String:(const char*)nullTerminatedCString;
// The buffer belongs to the string or its autorelease pool, so copy the bytes if they must outlive
// either. On a nil string the message yields a null pointer.
@property(readonly) const char* UTF8String;
// Counts UTF-16 units, not characters or bytes: an emoji outside the basic plane has length 2 but
// takes 4 bytes in UTF-8. Size byte buffers with lengthOfBytesUsingEncoding:.
@property(readonly) NSUInteger length;
- (BOOL)isEqualToString:(NSString*)aString;
- (NSUInteger)lengthOfBytesUsingEncoding:(NSStringEncoding)enc;
@end

@interface NSNumber : NSObject <NSCopying>
+ (NSNumber*)numberWithBool:(BOOL)value;
+ (NSNumber*)numberWithInteger:(NSInteger)value;
+ (NSNumber*)numberWithDouble:(double)value;
@property(readonly) unsigned int unsignedIntValue;
@end

@interface NSData : NSObject <NSCopying>
+ (instancetype)dataWithBytes:(const void*)bytes length:(NSUInteger)length;
@property(readonly) NSUInteger length;
@end

@interface NSArray<__covariant ObjectType> : NSObject <NSCopying>
+ (instancetype)arrayWithObjects:(const ObjectType[])objects count:(NSUInteger)cnt;
@property(readonly) NSUInteger count;
// Returns nil for an empty array, whereas objectAtIndex: raises an exception when the index is not
// below count.
@property(readonly) ObjectType firstObject;
- (ObjectType)objectAtIndex:(NSUInteger)index;
@end

@interface NSDictionary<__covariant KeyType, __covariant ObjectType> : NSObject <NSCopying>
+ (instancetype)dictionaryWithObjects:(const ObjectType[])objects
                              forKeys:(const KeyType<NSCopying>[])keys
                                count:(NSUInteger)cnt;
- (ObjectType)objectForKey:(KeyType)aKey;
- (ObjectType)objectForKeyedSubscript:(KeyType)key;
@end

extern "C" SEL NSSelectorFromString(NSString* aSelectorName);
extern "C" NSString* NSStringFromSelector(SEL aSelector);

// ---- Errors -----------------------------------------------------------------

typedef NSString* NSErrorDomain;
extern "C" NSErrorDomain const NSURLErrorDomain;
// Codes have meaning only within their domain, so compare the domain before the code. Cancelled
// reports a load that was stopped on purpose, which callers usually keep apart from real failures.
enum : NSInteger { NSURLErrorFileDoesNotExist = -1100, NSURLErrorCancelled = -999 };

@interface NSError : NSObject <NSCopying>
+ (instancetype)errorWithDomain:(NSErrorDomain)domain code:(NSInteger)code userInfo:(NSDictionary*)dict;
@property(readonly, copy) NSString* localizedDescription;
@end

// ---- URLs and loading -------------------------------------------------------

@interface NSURL : NSObject <NSCopying>
+ (instancetype)URLWithString:(NSString*)URLString;
// These parts are nil when the URL lacks them: about:blank has a scheme but no host. Messages to
// nil return zero, so isEqualToString: on a missing part gives NO rather than crashing.
@property(readonly, copy) NSString* scheme;
@property(readonly, copy) NSString* host;
@property(readonly, copy) NSString* path;
@property(readonly, copy) NSString* absoluteString;
@end

@interface NSURLRequest : NSObject <NSCopying>
+ (instancetype)requestWithURL:(NSURL*)URL;
@property(readonly, copy) NSURL* URL;
@end

@interface NSURLResponse : NSObject <NSCopying>
- (instancetype)initWithURL:(NSURL*)URL
                   MIMEType:(NSString*)MIMEType
      expectedContentLength:(NSInteger)length
           textEncodingName:(NSString*)name;
@end

@interface NSHTTPURLResponse : NSURLResponse
- (instancetype)initWithURL:(NSURL*)url
                 statusCode:(NSInteger)statusCode
                HTTPVersion:(NSString*)HTTPVersion
               headerFields:(NSDictionary<NSString*, NSString*>*)headerFields;
@end

// ---- Process, defaults, notifications ---------------------------------------

typedef struct {
    // Versions compare by major, then minor, then patch: system 11.0.0 satisfies a request for
    // {10, 15, 0} because 11 > 10 decides it before the minor numbers are looked at.
    NSInteger majorVersion;
    NSInteger minorVersion;
    NSInteger patchVersion;
} NSOperatingSystemVersion;

@interface NSProcessInfo : NSObject
@property(class, readonly, strong) NSProcessInfo* processInfo;
- (BOOL)isOperatingSystemAtLeastVersion:(NSOperatingSystemVersion)version;
@end

@interface NSUserDefaults : NSObject
@property(class, readonly, strong) NSUserDefaults* standardUserDefaults;
- (NSString*)stringForKey:(NSString*)defaultName;
@end

typedef NSString* NSNotificationName;

// Passed to the block given to addObserverForName:. That call returns a token, which must be kept
// and handed to removeObserver: to end delivery; until then the centre holds the block and what it
// captures. With a nil queue the block runs on the posting thread.
@interface NSNotification : NSObject <NSCopying>
@property(readonly, copy) NSNotificationName name;
@property(readonly, retain) id object;
@end

@interface NSOperationQueue : NSObject
@property(class, readonly, strong) NSOperationQueue* mainQueue;
@end

@interface NSNotificationCenter : NSObject
@property(class, readonly, strong) NSNotificationCenter* defaultCenter;
- (id<NSObject>)addObserverForName:(NSNotificationName)name
                            object:(id)obj
                             queue:(NSOperationQueue*)queue
                        usingBlock:(void (^)(NSNotification* notification))block;
- (void)removeObserver:(id)observer;
@end

// ---- Timers -----------------------------------------------------------------

typedef double NSTimeInterval;

// Scheduling attaches the timer to the current thread's run loop, so it fires only while that loop
// runs. The timer retains its target until it is invalidated, so a repeating timer keeps its
// target alive and can't be stopped from the target's dealloc.
@interface NSTimer : NSObject
+ (NSTimer*)scheduledTimerWithTimeInterval:(NSTimeInterval)interval
                                   target:(id)aTarget
                                 selector:(SEL)aSelector
                                 userInfo:(id)userInfo
                                  repeats:(BOOL)yesOrNo;
- (void)invalidate;
// Turns NO after invalidate, and also after a non-repeating timer has fired.
@property(readonly, getter=isValid) BOOL valid;
@end
