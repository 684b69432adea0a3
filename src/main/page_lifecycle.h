#pragma once

// The page in the main web view: whether it loaded, the load number and the
// account it reported, the retry and start watchdogs, the paint check after
// the window comes back into sight, the note shown after the web process
// ended, and the local server's health checks.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "account/account_scope.h"
#include "core/duration.h"
#include "platform/timers.h"
#include "window/page_reload.h"

namespace parlune {

class PageLifecycle {
 public:
  // The page counts as out of sight from `created` on.
  explicit PageLifecycle(Instant created) : outOfSightSince_(created) {}
  PageLifecycle(const PageLifecycle&) = delete;
  PageLifecycle& operator=(const PageLifecycle&) = delete;

  // --- Loads -------------------------------------------------------------------
  bool loaded() const { return loaded_; }
  void setLoaded(bool loaded) { loaded_ = loaded; }
  // The recorder route is loading (a record command on another page).
  bool recorderLoading() const { return recorderLoading_; }
  void setRecorderLoading(bool loading) { recorderLoading_ = loading; }
  // The retry record, a pure value with its own operations.
  PageReload& reload() { return reload_; }
  const PageReload& reload() const { return reload_; }
  void armReload(std::unique_ptr<Timer> timer) { reloadTimer_ = std::move(timer); }
  void cancelReload() { reloadTimer_.reset(); }
  // A status failure of the main document was seen; the next load failure takes it.
  void noteStatusFailure() { statusFailure_ = true; }
  bool takeStatusFailure() {
    const bool was = statusFailure_;
    statusFailure_ = false;
    return was;
  }

  // --- Start watchdog ---------------------------------------------------------
  void armStart(std::unique_ptr<Timer> timer) { startTimer_ = std::move(timer); }
  void cancelStart() { startTimer_.reset(); }

  // --- Paint check ------------------------------------------------------------
  // A new check: its number; answers and timers of older checks are dropped.
  std::int64_t nextPaintCheck() {
    paintTimer_.reset();
    return ++paintCheck_;
  }
  bool paintCheckIs(std::int64_t generation) const { return paintCheck_ == generation; }
  void armPaint(std::unique_ptr<Timer> timer) { paintTimer_ = std::move(timer); }
  void cancelPaint() { paintTimer_.reset(); }
  // The page went out of sight at `now` (if it was in sight); any check in flight is dropped.
  void outOfSight(Instant now) {
    if (!outOfSightSince_) outOfSightSince_ = now;
    ++paintCheck_;
    paintTimer_.reset();
  }
  // The page came into sight at `now`: how long it was out of sight, if it was.
  std::optional<Seconds> intoSight(Instant now) {
    if (!outOfSightSince_) return std::nullopt;
    const Seconds hidden = now - *outOfSightSince_;
    outOfSightSince_.reset();
    return hidden;
  }
  const std::optional<Instant>& outOfSightSince() const { return outOfSightSince_; }

  // --- After the web process ended -------------------------------------------
  void setRecoveryMessage(std::string message) { recoveryMessage_ = std::move(message); }
  std::optional<std::string> takeRecoveryMessage() {
    std::optional<std::string> message = std::move(recoveryMessage_);
    recoveryMessage_.reset();
    return message;
  }
  const std::optional<std::string>& recoveryMessage() const { return recoveryMessage_; }

  // --- Local server -------------------------------------------------------------
  // One more failed health check: how many there were.
  int countFailedCheck() { return ++attempts_; }
  int attempts() const { return attempts_; }
  void armHealth(std::unique_ptr<Timer> timer) { healthTimer_ = std::move(timer); }
  void serverStarted() { server_ = true; }
  bool startedServer() const { return server_; }

  // --- Account scope and load number ----------------------------------------------
  const std::optional<DesktopAccountScope>& scope() const { return accountScope_; }
  bool scopeReady() const { return accountScope_ && accountScope_->ready; }
  void adoptScope(std::optional<DesktopAccountScope> scope) { accountScope_ = std::move(scope); }
  void forgetScope() { accountScope_.reset(); }
  std::int64_t revision() const { return pageRevision_; }
  // A new page load (or reset): work carrying the old number is dropped.
  void nextRevision() { ++pageRevision_; }

 private:
  bool loaded_ = false;
  bool recorderLoading_ = false;
  int attempts_ = 0;
  PageReload reload_;
  std::unique_ptr<Timer> reloadTimer_;
  std::unique_ptr<Timer> startTimer_;
  std::int64_t paintCheck_ = 0;
  std::unique_ptr<Timer> paintTimer_;
  bool statusFailure_ = false;
  std::optional<std::string> recoveryMessage_;
  std::unique_ptr<Timer> healthTimer_;
  std::optional<Instant> outOfSightSince_;
  bool server_ = false;
  std::optional<DesktopAccountScope> accountScope_;
  std::int64_t pageRevision_ = 0;
};

}  // namespace parlune
