#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/authentication_session.h"
#include "platform/sim/sim_loop.h"

namespace parlune {

// The browser sign-in, simulated: records what the browser was asked to open
// and waits for the scenario to hand back a callback.
class SimAuthenticationSessions : public AuthenticationSessions {
 public:
  SimAuthenticationSessions(SimLoop& loop, Trace& trace) : loop_(loop), trace_(trace) {}
  bool start(const Url& url, const std::string& callbackScheme,
             std::function<void(const std::optional<Url>& callback, bool failed)> done) override;
  void cancel() override;
  // The browser comes back with `uri`; false when no session waits for it.
  bool deliver(const std::string& uri);
  // The user closes the browser without finishing.
  bool giveUp();
  bool running() const { return static_cast<bool>(done_); }
  // When false the browser cannot be opened.
  bool opens = true;

 private:
  SimLoop& loop_;
  Trace& trace_;
  std::string scheme_;
  std::function<void(const std::optional<Url>&, bool)> done_;
};

}  // namespace parlune
