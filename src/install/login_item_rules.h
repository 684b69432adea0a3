#pragma once

// Starting at login: when the application registers itself, and the XDG
// autostart entry that registers it on Linux.

#include <optional>
#include <string>
#include <vector>

#include "core/url.h"
#include "menubar/login_item_status.h"

namespace parlune {

bool shouldRegisterLoginItem(const std::optional<Url>& origin, bool offered, bool installed);

// One argument of an Exec key as freedesktop desktop entries ask:
// arguments holding a reserved character go in double quotes, where '"',
// '`', '$' and '\' are escaped with a backslash; '%' is doubled.
std::string desktopEntryExecArgument(const std::string& argument);
// A value of a string key: backslash, newline, tab and carriage return escaped.
std::string desktopEntryValue(const std::string& text);
// The arguments of an Exec value (after its string escapes are undone);
// absent when the quoting is broken.
std::optional<std::vector<std::string>> desktopEntryExecArguments(const std::string& value);
// Undoes the escapes of a string value.
std::string desktopEntryUnescaped(const std::string& value);

// The autostart entry that starts `program`.
std::string autostartEntryText(const std::string& program);

// What an autostart entry's text says about the login item of `program`:
// enabled when it starts this program and is not hidden; notFound when the
// program it starts does not exist; notRegistered otherwise (no entry, a
// hidden or broken entry, or one that starts another program).
LoginItemStatus autostartEntryStatus(const std::optional<std::string>& text, const std::string& program,
                                     bool (*programExists)(const std::string& path));

}  // namespace parlune
