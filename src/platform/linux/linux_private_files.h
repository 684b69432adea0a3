#pragma once

#include "platform/child_process.h"
#include "platform/private_files.h"

namespace parlune {

class LinuxPrivateFiles : public PrivateFiles {
 public:
  std::optional<std::string> readOwnerOnlyFile(const std::string& path) override;
  bool loopbackListenerIsOurs(int port) override;
  std::map<std::string, std::string> environment() override;
};

// Starts children that outlive the application (double fork: never a
// zombie of ours, never waited for).
class LinuxChildProcesses : public ChildProcesses {
 public:
  bool launch(const ChildLaunch& launch) override;
};

}  // namespace parlune
