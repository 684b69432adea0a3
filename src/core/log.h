#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace parlune {

enum class LogLevel { info, standard, error };

struct LogRecord {
  std::string subsystem;
  std::string category;
  LogLevel level = LogLevel::standard;
  std::string message;
};

// Where log records go: the journal or standard error on Linux, a trace in
// the simulated platform. Messages are fixed texts; never put a URL, a
// secret, a token or a sign-in code into one.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void write(const LogRecord& record) = 0;
};

// Writes "subsystem[category] message" lines to standard error.
class StderrLogSink : public LogSink {
 public:
  void write(const LogRecord& record) override;
};

// Process-wide: set once at start-up before any channel logs.
void setLogSink(std::shared_ptr<LogSink> sink);
void setLogSubsystem(std::string subsystem);
const std::string& logSubsystem();

class LogChannel {
 public:
  explicit LogChannel(std::string category) : category_(std::move(category)) {}
  void log(std::string_view message) const { emit(LogLevel::standard, message); }
  void info(std::string_view message) const { emit(LogLevel::info, message); }
  void error(std::string_view message) const { emit(LogLevel::error, message); }
  const std::string& category() const { return category_; }

 private:
  void emit(LogLevel level, std::string_view message) const;
  std::string category_;
};

// The four channels. The subsystem is the bundle identifier, or "app.parlune".
const LogChannel& windowLog();
const LogChannel& meetingLog();
const LogChannel& moveLog();
const LogChannel& updateLog();

}  // namespace parlune
