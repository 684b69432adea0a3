/*
 * Sends messages from named channels to one process-wide sink, tagged with the current subsystem.
 * A channel's emit copies the sink and the subsystem under the state's mutex, fills in a record
 * and writes it after the mutex is released.
 */
#include "core/log.h"

#include <cstdio>
#include <mutex>

namespace parlune {
namespace {

struct LogState {
  std::mutex mutex;
  std::shared_ptr<LogSink> sink = std::make_shared<StderrLogSink>();
  std::string subsystem = "app.parlune";
};

// Built on first use, so a channel can log even from another file's static initialiser.
LogState& state() {
  static LogState s;
  return s;
}

const char* levelName(LogLevel level) {
  switch (level) {
    case LogLevel::info:
      return "info";
    case LogLevel::standard:
      return "default";
    case LogLevel::error:
      return "error";
  }
  return "default";
}

}  // namespace

void StderrLogSink::write(const LogRecord& record) {
  std::fprintf(stderr, "%s[%s] %s: %s\n", record.subsystem.c_str(), record.category.c_str(), levelName(record.level),
               record.message.c_str());
}

void setLogSink(std::shared_ptr<LogSink> sink) {
  std::lock_guard lock(state().mutex);
  // A null sink brings the standard error sink back, so emit needs no null check.
  state().sink = sink ? std::move(sink) : std::make_shared<StderrLogSink>();
}

void setLogSubsystem(std::string subsystem) {
  std::lock_guard lock(state().mutex);
  state().subsystem = subsystem.empty() ? "app.parlune" : std::move(subsystem);
}

const std::string& logSubsystem() { return state().subsystem; }

void LogChannel::emit(LogLevel level, std::string_view message) const {
  // This copy keeps the sink alive through write even if setLogSink replaces it meanwhile. Writing
  // outside the lock also lets a sink call the setters without deadlock.
  std::shared_ptr<LogSink> sink;
  LogRecord record;
  {
    std::lock_guard lock(state().mutex);
    sink = state().sink;
    record.subsystem = state().subsystem;
  }
  record.category = category_;
  record.level = level;
  record.message = std::string(message);
  sink->write(record);
}

const LogChannel& windowLog() {
  static const LogChannel c("window");
  return c;
}
const LogChannel& meetingLog() {
  static const LogChannel c("meeting");
  return c;
}
const LogChannel& moveLog() {
  static const LogChannel c("move");
  return c;
}
const LogChannel& updateLog() {
  static const LogChannel c("update");
  return c;
}

}  // namespace parlune
