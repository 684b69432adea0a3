#pragma once

#include <functional>

namespace parlune {

enum class MicrophoneAuthorization { notDetermined, restricted, denied, authorized };

class MicrophonePermission {
 public:
  virtual ~MicrophonePermission() = default;
  virtual MicrophoneAuthorization status() const = 0;
  // Asks the user when not determined; the answer arrives on the main thread.
  virtual void request(std::function<void(bool granted)> done) = 0;
};

}  // namespace parlune
