// The system versions, as the SDK names them; the check here needs no more.
#pragma once

#define MAC_OS_X_VERSION_10_13 101300
#define MAC_OS_X_VERSION_MIN_REQUIRED __ENVIRONMENT_MAC_OS_X_VERSION_MIN_REQUIRED__
