#pragma once

#include <functional>
#include <string>
#include <vector>

namespace parlune {

// The command that opens the sound settings of the desktop named by
// XDG_CURRENT_DESKTOP (a colon-separated list), given which programs are
// installed: the desktop's own settings panel first, then a mixer. Empty when
// none is installed.
std::vector<std::string> soundSettingsCommand(const std::string& currentDesktop,
                                              const std::function<bool(const std::string&)>& installed);

}  // namespace parlune
