#pragma once

#include <memory>

#include "core/log.h"

namespace parlune {

// The systemd journal when it runs (subsystem and category as fields),
// standard error otherwise.
std::shared_ptr<LogSink> makeSystemLogSink();

}  // namespace parlune
