#pragma once

#include <string>

namespace parlune {

// The desktop's file manager.
class FileManager {
 public:
  virtual ~FileManager() = default;
  // Shows the folder holding the item with the item selected.
  virtual void reveal(const std::string& path) = 0;
  virtual void openFolder(const std::string& path) = 0;
};

}  // namespace parlune
