// The message-sending entry point (objc/message.h). Declared, as Apple's
// headers do when OBJC_OLD_DISPATCH_PROTOTYPES is 0, without a prototype:
// every caller casts it to the exact function type of the message it sends.
#pragma once

#include <objc/objc.h>

OBJC_EXPORT void objc_msgSend(void);
