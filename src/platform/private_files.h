#pragma once

#include <map>
#include <optional>
#include <string>

namespace parlune {

// Files and sockets that carry a secret and must belong to the current user.
class PrivateFiles {
 public:
  virtual ~PrivateFiles() = default;
  // The contents of a regular file that the current user owns and that has
  // mode exactly 0600. A symbolic link, another owner, any other mode, or a
  // file that cannot be read gives nothing. The checks are made on the opened
  // file itself, so the file cannot be swapped between check and read.
  virtual std::optional<std::string> readOwnerOnlyFile(const std::string& path) = 0;
  // Whether the socket listening on 127.0.0.1 at this port belongs to the
  // current user (false when nobody listens or it cannot be told).
  virtual bool loopbackListenerIsOurs(int port) = 0;
  // The process environment as a whole, for a child that inherits it.
  virtual std::map<std::string, std::string> environment() = 0;
};

}  // namespace parlune
