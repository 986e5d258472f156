// The parts of libdispatch this program calls, from Apple's documented
// signatures. Apple declares dispatch_get_main_queue() as an inline function
// returning the main queue object; for a syntax check a declaration of the
// same type is enough.
#pragma once

#include <objc/objc.h>

typedef struct dispatch_queue_s* dispatch_queue_t;
typedef void (*dispatch_function_t)(void* context);
typedef void (^dispatch_block_t)(void);

extern "C" {
dispatch_queue_t dispatch_get_main_queue(void);
void dispatch_async_f(dispatch_queue_t queue, void* context, dispatch_function_t work);
void dispatch_async(dispatch_queue_t queue, dispatch_block_t block);
}
