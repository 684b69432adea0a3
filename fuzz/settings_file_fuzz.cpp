// The settings file: whatever bytes lie where the preferences are kept, the
// store opens, reads and writes without fault, and what it writes reads
// back the same.
#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "fuzz_input.h"
#include "platform/linux/json_preferences.h"

namespace {

const std::string& folder() {
  static const std::string made = [] {
    // In memory where the system has it: the store syncs every write.
    std::string pattern = std::filesystem::is_directory("/dev/shm") ? "/dev/shm/parlune-fuzz-settings-XXXXXX"
                                                                    : "/tmp/parlune-fuzz-settings-XXXXXX";
    char* path = g_mkdtemp(pattern.data());
    return std::string(path ? path : "/tmp");
  }();
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace parlune;
  std::error_code ignored;
  std::filesystem::remove_all(folder(), ignored);
  std::filesystem::create_directories(folder());
  {
    std::ofstream out(folder() + "/preferences.json", std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  Json stored;
  {
    JsonPreferences store(folder());
    (void)store.boolForKey("startAfterCountdown");
    (void)store.integerForKey("meetingPromptSeconds");
    (void)store.stringForKey("meetingBannerTheme");
    store.setBool(true, "pagePrerolls");
    stored = store.objectForKey("pagePrerolls").value_or(Json());
  }
  JsonPreferences reopened(folder());
  PARLUNE_FUZZ_CHECK(reopened.objectForKey("pagePrerolls").value_or(Json()) == stored);
  return 0;
}
