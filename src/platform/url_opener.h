#pragma once

#include "core/url.h"

namespace parlune {

// Opens a URL in the system (the default browser, or the handler of its scheme).
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual bool open(const Url& url) = 0;
};

}  // namespace parlune
