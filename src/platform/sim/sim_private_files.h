#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>

#include "platform/private_files.h"

namespace parlune {

// Owner-only files held in memory, and the loopback ports this user listens on.
class SimPrivateFiles : public PrivateFiles {
 public:
  std::optional<std::string> readOwnerOnlyFile(const std::string& path) override {
    auto it = files.find(path);
    if (it == files.end()) return std::nullopt;
    return it->second;
  }
  bool loopbackListenerIsOurs(int port) override { return ourPorts.contains(port); }
  std::map<std::string, std::string> environment() override { return processEnvironment; }

  std::map<std::string, std::string> files;
  std::set<int> ourPorts;
  std::map<std::string, std::string> processEnvironment;
};

}  // namespace parlune
