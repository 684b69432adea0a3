#pragma once

// Scenarios for the controller on the simulated platform, and readers of the
// trace they leave.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "platform/sim/sim_scenario.h"

namespace parlune::testing {

inline constexpr const char* zoom = "us.zoom.xos";

// A local-mode scenario: the page loads at once and answers every status
// read with an idle recorder, the menu-bar introduction was already shown,
// the microphone is allowed, and Zoom runs.
inline Json baseScenario(Json steps, double until) {
  return Json{{"configuration", {{"bundleIdentifier", "app.parlune.desktop"}, {"version", "1.4.0"}}},
              {"settings", {{"menuBarIntroShown", true}}},
              {"microphone", "authorized"},
              {"page", {{"loadSeconds", 0.2}, {"captureStatus", {{"state", "idle"}}}}},
              {"runningApps", Json::array({{{"bundle", zoom}, {"pid", 100}}})},
              {"steps", std::move(steps)},
              {"until", until}};
}

inline Json zoomAudio(double at, bool input = true) {
  return Json{{"at", at},
              {"audio", Json::array({{{"app", zoom}, {"name", "zoom.us"}, {"input", input}, {"output", true}}})}};
}

inline Json silence(double at) { return Json{{"at", at}, {"audio", Json::array()}}; }

inline Json recorderReport(double at, Json body) { return Json{{"at", at}, {"message", std::move(body)}}; }

inline std::unique_ptr<ScenarioRun> runToEnd(const Json& scenario) {
  auto started = ScenarioRun::start(scenario);
  EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.error().message);
  if (!started.ok()) return nullptr;
  std::unique_ptr<ScenarioRun> run = std::move(started).value();
  const std::optional<ScenarioError> error = run->finish();
  EXPECT_FALSE(error.has_value()) << (error ? error->message : "");
  return run;
}

// The trace entries of one kind whose fields hold `field` equal to `value`
// (every entry of the kind when `field` is empty).
inline std::vector<TraceEntry> entries(const ScenarioRun& run, const std::string& kind, const std::string& field = "",
                                       const Json& value = Json()) {
  std::vector<TraceEntry> out;
  for (const TraceEntry& e : run.trace().ofKind(kind)) {
    if (field.empty() || (e.fields.contains(field) && e.fields[field] == value)) out.push_back(e);
  }
  return out;
}

// The scripts given to the page that contain `text`.
inline std::vector<TraceEntry> scripts(const ScenarioRun& run, const std::string& text) {
  std::vector<TraceEntry> out;
  for (const TraceEntry& e : run.trace().ofKind("script")) {
    if (e.fields["script"].get<std::string>().find(text) != std::string::npos) out.push_back(e);
  }
  return out;
}

// Milliseconds since 1970 of a time in the run.
inline long long pageMs(double t) { return std::llround(1000 * (SimPlatform::defaultStart + t)); }

}  // namespace parlune::testing
