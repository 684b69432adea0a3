// The update manifest: any fetched document from the manifest's address.
#include "fuzz_input.h"
#include "update/app_update.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace parlune;
  static const Url from = *Url::parse("https://updates.parlune.app/desktop/manifest.json");
  const std::optional<AppUpdateManifest> manifest = parseAppUpdateManifest(fuzz::text(data, size), from);
  if (manifest) (void)appUpdateNewer(std::string("1"), *manifest);
  return 0;
}
