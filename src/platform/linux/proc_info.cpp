#include "platform/linux/proc_info.h"

#include <unistd.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <vector>

namespace parlune {

namespace {

// Longest parent chain followed; real chains are a few dozen at most, and
// the limit ends the walk should the table ever contain a loop.
constexpr int maxParentSteps = 256;

constexpr std::string_view deletedSuffix = " (deleted)";

std::optional<std::string> readSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  char buf[1024];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    text.append(buf, static_cast<size_t>(in.gcount()));
    if (text.size() > 64 * 1024) break;
  }
  return text;
}

std::optional<std::string> readLink(const std::string& path) {
  std::vector<char> buf(4096);
  ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
  if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return std::nullopt;
  std::string target(buf.data(), static_cast<size_t>(n));
  // A binary replaced on disk (an update in place) keeps running under its old path.
  if (target.size() > deletedSuffix.size() &&
      target.compare(target.size() - deletedSuffix.size(), deletedSuffix.size(), deletedSuffix) == 0) {
    target.resize(target.size() - deletedSuffix.size());
  }
  return target;
}

}  // namespace

std::optional<int32_t> parseProcessID(std::string_view text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  if (v <= 0 || v > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(v);
}

std::optional<ProcStat> parseProcStat(std::string_view text) {
  // "<pid> (<comm>) <state> <ppid> ...": the name may itself hold ") ", so it
  // runs from the first "(" to the last ")".
  auto open = text.find(" (");
  auto close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open + 1) return std::nullopt;
  auto pid = parseProcessID(text.substr(0, open));
  if (!pid) return std::nullopt;
  std::string_view rest = text.substr(close + 1);
  // " S 1234 ..."
  if (rest.size() < 4 || rest[0] != ' ' || rest[2] != ' ') return std::nullopt;
  rest.remove_prefix(3);
  auto end = rest.find(' ');
  std::string_view ppidText = rest.substr(0, end);
  int32_t ppid = 0;
  if (ppidText != "0") {
    auto parsed = parseProcessID(ppidText);
    if (!parsed) return std::nullopt;
    ppid = *parsed;
  }
  return ProcStat{*pid, std::string(text.substr(open + 2, close - open - 2)), ppid};
}

std::string ProcessInfo::binary() const {
  if (exe && !exe->empty()) {
    auto slash = exe->rfind('/');
    std::string name = slash == std::string::npos ? *exe : exe->substr(slash + 1);
    if (!name.empty()) return name;
  }
  return comm;
}

bool isWebEngineHelper(const ProcessInfo& p) {
  const std::string b = p.binary();
  // The kernel's short name is cut at 15 bytes ("WebKitWebProces"), so the
  // short form is matched too when the executable path is unknown.
  auto startsWith = [&](std::string_view s) { return b.rfind(s, 0) == 0; };
  if (!startsWith("WebKit")) return false;
  if (b.size() >= 7 && b.compare(b.size() - 7, 7, "Process") == 0) return true;
  return !p.exe && b.size() == 15;
}

bool isHelperProcess(const ProcessInfo& child, const ProcessInfo& parent) {
  if (isWebEngineHelper(child)) return true;
  if (child.exe && parent.exe) return *child.exe == *parent.exe;
  return !child.comm.empty() && child.comm == parent.comm;
}

ResponsibleProcess findResponsibleProcess(int32_t pid, const ProcessLookup& lookup) {
  auto current = lookup(pid);
  if (!current) return {ResponsibleProcess::Kind::vanished, pid};
  for (int step = 0; step < maxParentSteps; ++step) {
    if (current->ppid <= 1) {
      // Reparented to init: a web engine helper whose app has exited has no
      // app left to speak for; anything else is an app of its own.
      if (isWebEngineHelper(*current)) return {ResponsibleProcess::Kind::vanished, current->pid};
      break;
    }
    auto parent = lookup(current->ppid);
    if (!parent) {
      if (isWebEngineHelper(*current)) return {ResponsibleProcess::Kind::vanished, current->pid};
      break;
    }
    if (!isHelperProcess(*current, *parent)) break;
    current = std::move(parent);
  }
  if (current->pid == pid) return {ResponsibleProcess::Kind::itself, pid};
  return {ResponsibleProcess::Kind::ancestor, current->pid};
}

bool descendsFrom(int32_t pid, int32_t ancestor, const ProcessLookup& lookup) {
  int32_t current = pid;
  for (int step = 0; step < maxParentSteps && current > 0; ++step) {
    if (current == ancestor) return true;
    auto info = lookup(current);
    if (!info) return false;
    current = info->ppid;
  }
  return false;
}

ProcessTable::ProcessTable(std::string procRoot) : root_(std::move(procRoot)) {}

std::optional<ProcessInfo> ProcessTable::lookup(int32_t pid) {
  if (pid <= 0) return std::nullopt;
  if (auto it = cache_.find(pid); it != cache_.end()) return it->second;
  std::optional<ProcessInfo> info;
  const std::string dir = root_ + "/" + std::to_string(pid);
  if (auto text = readSmallFile(dir + "/stat")) {
    if (auto stat = parseProcStat(*text); stat && stat->pid == pid) {
      info = ProcessInfo{stat->pid, stat->ppid, stat->comm, readLink(dir + "/exe")};
    }
  }
  cache_.emplace(pid, info);
  return info;
}

ProcessLookup ProcessTable::lookupFunction() {
  return [this](int32_t pid) { return lookup(pid); };
}

}  // namespace parlune
