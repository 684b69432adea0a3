#pragma once

namespace parlune {

// The start-at-login registration as the platform last reported it.
enum class LoginItemStatus {
  enabled,           // registered and allowed to run at login
  requiresApproval,  // registered, but the user must allow it in the system settings
  notRegistered,     // not registered
  notFound,          // the platform cannot find the application's login item
};

// A registration that still needs approval counts as on.
inline bool loginItemIsOn(LoginItemStatus status) {
  return status == LoginItemStatus::enabled || status == LoginItemStatus::requiresApproval;
}

inline bool loginItemNeedsApproval(LoginItemStatus status) { return status == LoginItemStatus::requiresApproval; }

}  // namespace parlune
