/*
 * Sorts web requests into main frame, frame and subresource loads by their fetch headers, and
 * finds the document behind a request by matching its referer against a table of loaded frames.
 */
#include "platform/linux/web_extension/frame_facts.h"

#include <set>

namespace parlune {

FrameLoad frameLoadOf(const FrameRequestHeaders& headers) {
  const std::string dest = headers.fetchDest.value_or("");
  // The mode, when present, decides first; the destination then only separates the main frame from
  // other frames.
  if (headers.fetchMode) {
    if (*headers.fetchMode != "navigate" && *headers.fetchMode != "nested-navigate") return FrameLoad::subresource;
    return dest == "document" ? FrameLoad::mainFrame : FrameLoad::frame;
  }
  // With neither header the load counts as a frame.
  if (!headers.fetchDest) return FrameLoad::frame;
  if (dest == "document") return FrameLoad::mainFrame;
  if (dest == "iframe" || dest == "frame") return FrameLoad::frame;
  return FrameLoad::subresource;
}

void noteFrameDocument(FrameTable& table, unsigned long long id, bool main, const std::optional<Url>& url) {
  // A new main document replaces the page, so the entries of its old frames go.
  if (main) table.clear();
  table[id] = FrameEntry{main, url};
}

namespace {
bool sameOrigin(const Url& a, const Url& b) {
  return a.scheme() == b.scheme() && a.host() == b.host() && a.port() == b.port();
}
}  // namespace

std::optional<Url> requestSource(const std::optional<std::string>& referer, const FrameTable& frames) {
  if (!referer) return std::nullopt;
  std::optional<Url> source = Url::parse(*referer);
  if (!source) return std::nullopt;
  const bool originOnly = (source->path().empty() || source->path() == "/") && !source->query();
  if (!originOnly) return source;
  std::set<std::string> seen;
  std::optional<Url> found;
  for (const auto& [id, frame] : frames) {
    if (!frame.url || !sameOrigin(*frame.url, *source)) continue;
    seen.insert(frame.url->string());
    found = frame.url;
  }
  // Frames at /a and /a give /a; with /a and /b the sender is ambiguous and the bare origin stays.
  return seen.size() == 1 ? found : source;
}

}  // namespace parlune
