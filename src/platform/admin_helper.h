#pragma once

#include <string>

namespace parlune {

// Work done with an administrator's rights, after the system asks for them.
class AdminHelper {
 public:
  virtual ~AdminHelper() = default;
  // Puts a copy of the application folder `source` at `destination`,
  // replacing what is there. False when the helper or the elevation tool is
  // missing, the administrator's prompt was cancelled, or any step failed.
  virtual bool move(const std::string& source, const std::string& destination) = 0;
};

}  // namespace parlune
