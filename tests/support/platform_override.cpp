/*
 * Copies the global service table on construction and assigns it back on destruction.
 */
#include "support/platform_override.h"

PlatformOverride::PlatformOverride() : saved_(minisyslog_platform) {}

PlatformOverride::~PlatformOverride() { minisyslog_platform = saved_; }
