// The native microphone request of page messages ("nativeMic"), and the
// scripts built from what it names.
#include "fuzz_input.h"
#include "page/native_mic_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace parlune;
  const std::optional<Json> body = fuzz::json(data, size);
  if (!body) return 0;
  const std::optional<NativeMicRequest> request = NativeMicRequest::from(jsonMember(*body, "nativeMic"));
  if (!request) return 0;
  PARLUNE_FUZZ_CHECK(nativeMicIDValid(request->id));
  PARLUNE_FUZZ_CHECK(!request->device || (!request->device->empty() && request->device->size() <= 200 * 4));
  (void)nativeMicActionName(request->action);
  (void)nativeMicStartedScript(request->id, 48000, request->device.value_or(""));
  (void)nativeMicEndedScript(request->id, "replaced", true);
  (void)nativeMicDataScript(request->id, "AAAA");
  return 0;
}
