/*
 * Turns the desktop list into an ordered list of commands and returns the first whose program is
 * installed.
 */
#include "window/sound_settings.h"

#include <sstream>

namespace parlune {

std::vector<std::string> soundSettingsCommand(const std::string& currentDesktop,
                                              const std::function<bool(const std::string&)>& installed) {
  std::vector<std::vector<std::string>> candidates;
  std::stringstream names(currentDesktop);
  // Names are matched exactly and in order: "ubuntu:GNOME" gives nothing for "ubuntu", then the
  // GNOME panel. An empty list leaves just the two general commands.
  for (std::string name; std::getline(names, name, ':');) {
    if (name == "GNOME" || name == "Unity" || name == "Budgie" || name == "Pantheon") {
      candidates.push_back({"gnome-control-center", "sound"});
    } else if (name == "KDE") {
      candidates.push_back({"systemsettings", "kcm_pulseaudio"});
    } else if (name == "X-Cinnamon" || name == "Cinnamon") {
      candidates.push_back({"cinnamon-settings", "sound"});
    } else if (name == "MATE") {
      candidates.push_back({"mate-volume-control"});
    }
  }
  // Any desktop: a mixer for the sound server, then GNOME's panel.
  candidates.push_back({"pavucontrol", "--tab=4"});
  candidates.push_back({"gnome-control-center", "sound"});
  // Only the program name is tested, not its arguments. A command listed twice does no harm, since
  // the earlier entry decides.
  for (const auto& command : candidates) {
    if (installed(command.front())) return command;
  }
  return {};
}

}  // namespace parlune
