#include "support/platform_override.h"

PlatformOverride::PlatformOverride() : saved_(platform) {}

PlatformOverride::~PlatformOverride() { platform = saved_; }
