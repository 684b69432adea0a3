#pragma once

// What the web-process extension and the web view say to each other about
// frames. The extension runs inside WebKit's web process, where each request
// comes with the facts the UI process lacks: whether it loads the main frame
// or another frame (Sec-Fetch-Dest), the document that asked for it (Referer),
// and which frames the page holds.

#include <map>
#include <optional>
#include <string>

#include "core/url.h"

namespace parlune {

// User messages from the extension to the view.
inline constexpr const char* frameDocumentMessage = "parlune-frame";         // (t id, b main, s uri)
inline constexpr const char* frameGoneMessage = "parlune-frame-gone";        // (t id)
inline constexpr const char* frameAllowedMessage = "parlune-frame-allowed";  // (s source, s target)
// The extension's file name.
inline constexpr const char* webExtensionFileName = "libparlune-web-extension.so";

// The request headers the decision reads.
struct FrameRequestHeaders {
  std::optional<std::string> fetchDest;  // Sec-Fetch-Dest
  std::optional<std::string> fetchMode;  // Sec-Fetch-Mode
  std::optional<std::string> fetchUser;  // Sec-Fetch-User
  std::optional<std::string> referer;
};

// How a request loads: a navigation of the main frame, of another frame, or
// no navigation at all (a subresource). A request without fetch metadata is
// taken to be a frame navigation: unknown facts never make it the main frame.
enum class FrameLoad { mainFrame, frame, subresource };
FrameLoad frameLoadOf(const FrameRequestHeaders& headers);

// The frames of one page, by id.
struct FrameEntry {
  bool main = false;
  std::optional<Url> url;
};
using FrameTable = std::map<unsigned long long, FrameEntry>;

// A frame's document changed (a main frame's new document drops every other frame).
void noteFrameDocument(FrameTable& table, unsigned long long id, bool main, const std::optional<Url>& url);

// The document that asked for a request: the Referer, or, when the referrer
// policy cut it down to an origin, the one frame of the page on that origin
// (when all frames there agree). Nothing without a Referer.
std::optional<Url> requestSource(const std::optional<std::string>& referer, const FrameTable& frames);

// Whether a frame's document is on the service (`isLocal`): its URL is, or it
// is a blob document that the service made (a blob URL carries the origin of
// the document that created it).
template <typename IsLocal>
bool frameOnService(const std::optional<Url>& url, IsLocal isLocal) {
  if (url && url->scheme() == "blob") return isLocal(Url::parse(url->path()));
  return isLocal(url);
}

// Whether every frame of the page is known and on the service (`isLocal`).
template <typename IsLocal>
bool allFramesLocal(const FrameTable& frames, IsLocal isLocal) {
  if (frames.empty()) return false;
  bool main = false;
  for (const auto& [id, frame] : frames) {
    if (!frameOnService(frame.url, isLocal)) return false;
    main = main || frame.main;
  }
  return main;
}

// The page's own document (its main frame's URL) when every frame of the page
// is on the service; nothing otherwise. A request that names no document
// (no Referer) counts as the page's when this is known.
template <typename IsLocal>
std::optional<Url> localPage(const FrameTable& frames, IsLocal isLocal) {
  if (!allFramesLocal(frames, isLocal)) return std::nullopt;
  for (const auto& [id, frame] : frames) {
    if (frame.main) return frame.url;
  }
  return std::nullopt;
}

}  // namespace parlune
