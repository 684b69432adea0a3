#pragma once

#include <string>

namespace parlune {

// The application object.
class Application {
 public:
  virtual ~Application() = default;
  // No dock or task-bar entry; the application lives in the tray.
  virtual void setAccessoryPolicy() = 0;
  virtual void activate() = 0;
  virtual void showAbout(const std::string& version) = 0;
  // Ends the process's main loop.
  virtual void terminate() = 0;
};

}  // namespace parlune
