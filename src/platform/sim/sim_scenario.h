#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "main/parlune_desktop.h"
#include "platform/sim/sim_platform.h"

namespace parlune {

struct ScenarioError {
  std::string message;
  bool operator==(const ScenarioError&) const = default;
};

// One scenario on the simulated platform: the configuration, stored
// settings, permissions and the page's standing answers set up, the
// application launched at time 0, then each timed step applied in order
// while the virtual clock runs. docs/scenario-format.md describes the format.
class ScenarioRun {
 public:
  // Checks the scenario and launches the application; an error names the
  // first thing that is wrong.
  static Result<std::unique_ptr<ScenarioRun>, ScenarioError> start(const Json& scenario);
  ~ScenarioRun();

  // Applies every step and runs until the scenario's end; an error names a
  // step that could not be applied.
  std::optional<ScenarioError> finish();

  // Runs the loop to `step`'s time and applies it there: for steps chosen
  // while the run goes (the swarm). Steps of the scenario itself are applied
  // by finish().
  std::optional<ScenarioError> runStep(const Json& step);
  // Runs the loop until this many seconds after launch.
  void runUntil(double secondsAfterLaunch);
  // The controller is destroyed (as at process exit); the platform stays.
  void endController() { desktop_.reset(); }
  bool controllerAlive() const { return desktop_ != nullptr; }

  SimPlatform& sim() { return *sim_; }
  ParluneDesktop& desktop() { return *desktop_; }
  const Trace& trace() const { return sim_->trace; }

 private:
  ScenarioRun() = default;
  std::optional<ScenarioError> apply(const Json& step);
  std::optional<ScenarioError> applyScheduled(const Json& step);
  std::optional<ScenarioError> setUp();
  void installResponders();

  Json scenario_;
  std::unique_ptr<SimPlatform> sim_;
  std::unique_ptr<ParluneDesktop> desktop_;
  std::optional<Json> captureStatus_;
  // How the workspace answers: {"delay": seconds, "fail": reason, "status": code}.
  Json answers_ = Json::object();
  std::optional<ScenarioError> stepError_;
};

// Runs a whole scenario and gives its trace as JSON lines.
Result<std::string, ScenarioError> runScenario(const Json& scenario);

}  // namespace parlune
