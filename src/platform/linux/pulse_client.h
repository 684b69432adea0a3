#pragma once

// How this application introduces itself to the sound server: every
// connection it opens (and so every stream on it) carries the bundle
// identifier as "application.id" and the product's name as
// "application.name", so that other programs reading the server's lists see
// this application for what it is.

#include <string>

struct pa_context;
struct pa_mainloop_api;

namespace parlune {

struct PulseClientIdentity {
  std::string id = "app.parlune.desktop";  // the bundle identifier
  std::string name = "Parlune";
};

// A new connection object on `api` that states `identity`, and in
// "application.component" what the connection is for; nullptr when libpulse
// cannot make one.
pa_context* newPulseContext(pa_mainloop_api* api, const PulseClientIdentity& identity, const char* role);

}  // namespace parlune
