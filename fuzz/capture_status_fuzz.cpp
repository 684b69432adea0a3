// Capture status answers: every reading of the recorder status the page or
// the local server sends back.
#include "fuzz_input.h"
#include "page/capture_status.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace parlune;
  const std::optional<Json> status = fuzz::json(data, size);
  if (!status) return 0;
  (void)captureSaysNoPlan(*status);
  (void)captureSaysOffline(*status);
  (void)captureSaysPlanEnded(*status);
  (void)cannotRecordLine(captureCannotRecordReason(*status));
  (void)waitingToSendLine(captureWaitingCount(*status));
  (void)captureInBrowser(*status);
  (void)liveLine(*status);
  if (status->is_object()) {
    for (const auto& [key, value] : status->items()) {
      (void)value;
      if (const std::optional<int> n = captureIntegerValue(*status, key)) (void)clockText(*n);
    }
  }
  return 0;
}
