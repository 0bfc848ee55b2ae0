// Replacing platform services in tests.
//
// A PlatformOverride saves the whole service table and puts it back when it
// goes out of scope, so a test may assign any entry of `platform` (a
// captureless lambda converts to the entry's function pointer) and leave the
// others real.
#ifndef MINISYSLOG_TEST_PLATFORM_OVERRIDE_H
#define MINISYSLOG_TEST_PLATFORM_OVERRIDE_H

#include "platform/platform.h"

class PlatformOverride {
public:
    PlatformOverride();
    ~PlatformOverride();
    PlatformOverride(const PlatformOverride &) = delete;
    PlatformOverride &operator=(const PlatformOverride &) = delete;

private:
    platform_services saved_;
};

#endif
