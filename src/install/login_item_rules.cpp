/*
 * Decides whether a copy registers itself at launch, writes the XDG autostart entry for a program,
 * and turns an entry's text back into a status. Writing applies two layers in a fixed order, Exec
 * quoting first and string escaping second; reading undoes them in reverse, so a change to one
 * side needs its counterpart on the other. The functions keep no state, and the file system is
 * reached only through the programExists callback.
 */
#include "install/login_item_rules.h"

#include <sstream>

namespace parlune {

namespace {

bool needsQuotes(char c) {
  switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '"':
    case '\'':
    case '\\':
    case '>':
    case '<':
    case '~':
    case '|':
    case '&':
    case ';':
    case '$':
    case '*':
    case '?':
    case '#':
    case '(':
    case ')':
    case '`':
      return true;
    default:
      return false;
  }
}

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

}  // namespace

bool shouldRegisterLoginItem(const std::optional<Url>& origin, bool offered, bool installed) {
  return installed && !offered && origin && origin->scheme() == "https";
}

std::string desktopEntryExecArgument(const std::string& argument) {
  std::string percent;
  // An empty argument is written as "" since without quotes it would disappear when the value is
  // split into words.
  bool quote = argument.empty();
  for (char c : argument) {
    if (c == '%') {
      // Doubling does not call for quotes by itself: 50% becomes 50%% unquoted.
      percent += "%%";
      continue;
    }
    if (needsQuotes(c)) quote = true;
    percent += c;
  }
  if (!quote) return percent;
  // With the argument /opt/a b$c the space and the dollar sign force quotes, giving "/opt/a b\$c";
  // desktopEntryValue then doubles that backslash in the written entry.
  std::string out = "\"";
  for (char c : percent) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string desktopEntryValue(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string desktopEntryUnescaped(const std::string& value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A lone backslash at the very end has nothing to escape and is kept as it is.
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    const char next = value[++i];
    switch (next) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '\\':
        out += '\\';
        break;
      default:
        // An unknown escape keeps its backslash, so the Exec quoting layer still sees it.
        out += '\\';
        out += next;
    }
  }
  return out;
}

std::optional<std::vector<std::string>> desktopEntryExecArguments(const std::string& value) {
  std::vector<std::string> args;
  std::string current;
  bool inWord = false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == ' ' || c == '\t') {
      if (inWord) args.push_back(current);
      current.clear();
      inWord = false;
      continue;
    }
    // Set before the quote is looked at, so that "" yields an empty argument instead of none.
    inWord = true;
    if (c == '"') {
      bool closed = false;
      // The loop stops on the closing quote and the outer loop steps past it, without ending the
      // word: a"b c"d is the single argument ab cd.
      for (++i; i < value.size(); ++i) {
        if (value[i] == '"') {
          closed = true;
          break;
        }
        if (value[i] == '\\' && i + 1 < value.size()) {
          const char next = value[i + 1];
          if (next == '"' || next == '`' || next == '$' || next == '\\') {
            current += next;
            ++i;
            continue;
          }
        }
        current += value[i];
      }
      if (!closed) return std::nullopt;
      continue;
    }
    current += c;
  }
  if (inWord) args.push_back(current);
  // "%%" is a literal percent sign; other field codes do not apply here.
  for (auto& arg : args) {
    std::string plain;
    for (std::size_t i = 0; i < arg.size(); ++i) {
      // Skips the first sign of a pair so that the second is added once: 50%% becomes 50%, while a
      // single % stays.
      if (arg[i] == '%' && i + 1 < arg.size() && arg[i + 1] == '%') ++i;
      plain += arg[i];
    }
    arg = plain;
  }
  return args;
}

std::string autostartEntryText(const std::string& program) {
  std::ostringstream out;
  out << "[Desktop Entry]\n"
      << "Type=Application\n"
      << "Name=Parlune\n"
      << "Comment=Practise your spoken English in your calls\n"
      << "Exec=" << desktopEntryValue(desktopEntryExecArgument(program)) << "\n"
      << "Icon=app.parlune.desktop\n"
      << "Terminal=false\n"
      << "X-GNOME-Autostart-enabled=true\n";
  return out.str();
}

LoginItemStatus autostartEntryStatus(const std::optional<std::string>& text, const std::string& program,
                                     bool (*programExists)(const std::string& path)) {
  if (!text) return LoginItemStatus::notRegistered;
  std::istringstream lines(*text);
  std::string line;
  bool inMain = false;
  bool hidden = false;
  std::optional<std::string> exec;
  while (std::getline(lines, line)) {
    const std::string clean = trimmed(line);
    if (clean.empty() || clean.front() == '#') continue;
    if (clean.front() == '[') {
      // Keys of other groups are ignored, so an Exec line in a later group cannot replace the main
      // one.
      inMain = clean == "[Desktop Entry]";
      continue;
    }
    if (!inMain) continue;
    const auto eq = clean.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = trimmed(clean.substr(0, eq));
    const std::string value = trimmed(clean.substr(eq + 1));
    // A repeated key overwrites the earlier value, and only the exact text "true" hides the entry.
    if (key == "Hidden") hidden = value == "true";
    if (key == "Exec") exec = value;
  }
  if (hidden || !exec) return LoginItemStatus::notRegistered;
  const auto args = desktopEntryExecArguments(desktopEntryUnescaped(*exec));
  if (!args || args->empty()) return LoginItemStatus::notRegistered;
  // Only the first argument is compared. A match counts as enabled without asking programExists,
  // which is consulted just for an entry that starts something else.
  if (args->front() == program) return LoginItemStatus::enabled;
  if (!programExists(args->front())) return LoginItemStatus::notFound;
  return LoginItemStatus::notRegistered;
}

}  // namespace parlune
