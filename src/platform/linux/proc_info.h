#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace parlune {

// The fields of /proc/<pid>/stat that the audio reader needs.
struct ProcStat {
  int32_t pid = 0;
  std::string comm;  // the kernel's short name (at most 15 bytes), may hold spaces and parentheses
  int32_t ppid = 0;
  bool operator==(const ProcStat&) const = default;
};

// Parses the text of /proc/<pid>/stat; nothing for text that is not one.
std::optional<ProcStat> parseProcStat(std::string_view text);

// Parses a process identifier written in decimal: digits only, greater than 0
// and within 32 bits. Anything else (signs, spaces, fractions, overflow) is
// not a process identifier.
std::optional<int32_t> parseProcessID(std::string_view text);

// One live process as /proc shows it.
struct ProcessInfo {
  int32_t pid = 0;
  int32_t ppid = 0;
  std::string comm;
  std::optional<std::string> exe;  // the executable's path; absent when it cannot be read

  // The executable's file name, or the short name when the path is unknown.
  std::string binary() const;
  bool operator==(const ProcessInfo&) const = default;
};

// Reads one process from /proc; nothing when it does not exist (any more).
using ProcessLookup = std::function<std::optional<ProcessInfo>(int32_t pid)>;

// Whether `child` is a helper of its parent `parent`: both run the same
// executable (a browser's or an embedded browser's renderer, audio service and
// other helpers), or `child` is one of a web engine's helper processes
// (a binary named "WebKit…Process"), which always speak for the app that
// started them.
bool isHelperProcess(const ProcessInfo& child, const ProcessInfo& parent);
bool isWebEngineHelper(const ProcessInfo& p);

// The process an audio-using process speaks for, found by walking up the
// parent chain while each process is a helper of its parent.
struct ResponsibleProcess {
  enum class Kind {
    itself,    // the process is an app of its own
    ancestor,  // an ancestor app, `pid`
    vanished,  // the process or one of the ancestors it depends on has exited
  };
  Kind kind = Kind::itself;
  int32_t pid = 0;
  bool operator==(const ResponsibleProcess&) const = default;
};
ResponsibleProcess findResponsibleProcess(int32_t pid, const ProcessLookup& lookup);

// Whether `pid` is `ancestor` or one of its descendants.
bool descendsFrom(int32_t pid, int32_t ancestor, const ProcessLookup& lookup);

// Reads processes from /proc, each at most once per table: one table serves
// one reading of the audio process list.
class ProcessTable {
 public:
  explicit ProcessTable(std::string procRoot = "/proc");
  std::optional<ProcessInfo> lookup(int32_t pid);
  ProcessLookup lookupFunction();

 private:
  std::string root_;
  std::map<int32_t, std::optional<ProcessInfo>> cache_;
};

}  // namespace parlune
