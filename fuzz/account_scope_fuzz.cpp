// The page's account scope: the "account" entry of page messages, against
// no scope and against the scope it produced.
#include "account/account_scope.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace parlune;
  const std::optional<Json> body = fuzz::json(data, size);
  if (!body) return 0;
  const std::optional<DesktopAccountScope> scope = DesktopAccountScope::from(*body);
  (void)accountEntryStep(*body, std::nullopt);
  (void)accountEntryStep(*body, scope);
  if (const Json* entry = jsonMember(*body, "account")) {
    const std::optional<DesktopAccountScope> inner = DesktopAccountScope::from(*entry);
    (void)accountEntryStep(*body, inner);
    (void)userSignedIn(true, inner);
    if (inner) (void)captureActionScript("void 0", true, true, inner, 1);
  }
  return 0;
}
