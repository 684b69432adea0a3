#pragma once

#include "core/url.h"

namespace parlune {

// Opens a URL in the system (the default browser, or the handler of its scheme).
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual bool open(const Url& url) = 0;
  // Opens a URL that carries a secret in the default browser without the URL
  // ever standing on a command line or in a log; false when that cannot be
  // done (the URL is then not opened at all).
  virtual bool openSecretInBrowser(const Url& /*url*/) { return false; }
};

}  // namespace parlune
