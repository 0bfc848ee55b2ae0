#include "support/platform_override.h"

PlatformOverride::PlatformOverride() : saved_(platform) {}

PlatformOverride::~PlatformOverride() { platform = saved_; }

bool ScriptedFailure::fail_now() {
    if (calls_left > 0) {
        --calls_left;
        return false;
    }
    if (!persistent && failures > 0)
        return false;
    ++failures;
    return true;
}
