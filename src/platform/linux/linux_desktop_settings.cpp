/*
 * Picks a sound settings command and starts it as a separate program. The choice is made afresh on
 * each call from the environment and PATH, so a program installed or removed between asking and
 * opening is taken into account.
 */
#include "platform/linux/linux_desktop_settings.h"

#include <glib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/linux/glib_handles.h"
#include "window/sound_settings.h"

namespace parlune {
namespace {

std::vector<std::string> soundCommand() {
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  return soundSettingsCommand(desktop ? desktop : "", [](const std::string& program) {
    return GCharPtr(g_find_program_in_path(program.c_str())) != nullptr;
  });
}

}  // namespace

bool LinuxDesktopSettings::hasSoundSettings() const { return !soundCommand().empty(); }

bool LinuxDesktopSettings::openSoundSettings() {
  const std::vector<std::string> command = soundCommand();
  if (command.empty()) return false;
  std::vector<char*> argv;
  for (const std::string& part : command) argv.push_back(const_cast<char*>(part.c_str()));
  argv.push_back(nullptr);
  GErrorHolder error;
  // GLib reaps the child itself since no DO_NOT_REAP_CHILD is passed. True means it started, not
  // that it went well.
  return g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, error.out());
}

}  // namespace parlune
