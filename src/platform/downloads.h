#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/url.h"

namespace parlune {

// A download the web engine handed over, known by its identity for as long
// as it runs (never reused within a process).
using DownloadID = std::uint64_t;

// What is known when the destination of a download must be chosen: the
// response has arrived, so `responseURL` is where the file really comes from
// after every redirect.
struct DownloadRequest {
  DownloadID id = 0;
  std::string suggestedName;  // as the engine suggests it (untrusted)
  std::optional<Url> requestURL;
  std::optional<Url> responseURL;
};

// Why a download ended without a file: code -999 when it was cancelled (by
// the application, a declined save dialog or the user), else the engine's.
inline constexpr int downloadCancelledCode = -999;
struct DownloadError {
  std::string domain;
  int code = 0;
  std::string description;
};

struct DownloadEvents {
  // The engine handed a download over.
  std::function<void(DownloadID)> started;
  // Where to write it: answer with a path, or nothing to cancel. The answer
  // may come later (after a dialog); the download waits until then.
  std::function<void(const DownloadRequest&, std::function<void(std::optional<std::string> path)> answer)>
      decideDestination;
  std::function<void(DownloadID)> finished;
  std::function<void(DownloadID, const DownloadError&)> failed;
};

// Every download of the application's web views, whoever started it.
class WebDownloads {
 public:
  virtual ~WebDownloads() = default;
  virtual void setEvents(DownloadEvents events) = 0;
  virtual void cancel(DownloadID id) = 0;
};

}  // namespace parlune
