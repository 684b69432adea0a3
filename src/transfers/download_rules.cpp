/*
 * Holds the decisions about a download that need no file access: the failure texts, the name
 * offered in the save dialog, whether the source is accepted, and the paths used while saving. An
 * unusable suggested name is replaced by a fallback, while a refused source gives false and an
 * unusable destination gives no place. The functions keep no state, so they can be called in any
 * order.
 */
#include "transfers/download_rules.h"

#include <cstdint>

namespace parlune {

DownloadNotice downloadFailedNotice(bool written) {
  // The title is the same either way; only the advice differs, another location when true and a
  // plain retry when false.
  if (written)
    return {"The file could not be saved",
            "Choose another location and download it again. Nothing in Parlune was changed."};
  return {"The file could not be saved", "Try downloading it again. Nothing in Parlune was changed."};
}

DownloadNotice downloadFolderNotice() {
  return {"The file could not be saved", "Choose a folder where you can save files."};
}

namespace {

// Whether `text` is well-formed UTF-8 with no control character (C0, DEL or C1).
bool plainText(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::uint32_t point = 0;
    std::size_t length = 0;
    if (lead < 0x80) {
      point = lead;
      length = 1;
    } else if ((lead & 0xE0) == 0xC0) {
      point = lead & 0x1Fu;
      length = 2;
    } else if ((lead & 0xF0) == 0xE0) {
      point = lead & 0x0Fu;
      length = 3;
    } else if ((lead & 0xF8) == 0xF0) {
      point = lead & 0x07u;
      length = 4;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      point = (point << 6) | (next & 0x3Fu);
    }
    // Indexed by sequence length, the smallest code point that needs that many bytes. C0 80
    // decodes to 0 with length 2, below 0x80, so this overlong form is refused.
    static constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < smallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
    if (point < 0x20 || (point >= 0x7F && point <= 0x9F)) return false;
    i += length;
  }
  return true;
}

bool plainExtension(const std::string& extension) {
  if (extension.empty() || extension.size() > 16) return false;
  for (const char c : extension) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) return false;
  }
  return true;
}

}  // namespace

// Keeps only what follows the last slash, so "a/b.pdf" gives "b.pdf". If that part is unusable,
// such as one with a line break, the fallback name takes over but keeps a plain extension. The
// size limit counts bytes, not characters.
std::string downloadPanelName(const std::string& suggested) {
  const std::size_t slash = suggested.rfind('/');
  const std::string last = slash == std::string::npos ? suggested : suggested.substr(slash + 1);
  const bool usable = !last.empty() && last != "." && last != ".." && last.size() <= downloadNameLimit &&
                      last.find('\0') == std::string::npos && plainText(last);
  if (usable) return last;
  const std::size_t dot = last.rfind('.');
  if (dot != std::string::npos && dot > 0) {
    const std::string extension = last.substr(dot + 1);
    if (plainExtension(extension)) return std::string(downloadFallbackName) + "." + extension;
  }
  return downloadFallbackName;
}

bool downloadSourceAllowed(const DesktopService& service, const std::optional<Url>& responseURL) {
  if (!responseURL) return false;
  if (service.contains(responseURL)) return true;
  // A blob URL has no host of its own, so its path is parsed as a URL and that origin is checked;
  // a blob nested in a blob is refused.
  if (responseURL->scheme() != "blob" || responseURL->host()) return false;
  // "blob:<origin>/<id>": the origin of the document that made it.
  const std::optional<Url> maker = Url::parse(responseURL->path());
  return maker && maker->scheme() != "blob" && service.contains(maker);
}

// For "/d/a.pdf" and "u1" the folder is "/d/", the prefix and "u1", beside the destination. The
// path must be absolute and name a file; a slash in the uuid would add a folder level.
std::optional<DownloadPlace> downloadPlace(const std::string& destination, const std::string& uuid) {
  if (destination.empty() || destination.front() != '/' || destination.back() == '/') return std::nullopt;
  const std::size_t slash = destination.rfind('/');
  const std::string name = destination.substr(slash + 1);
  if (name == "." || name == ".." || uuid.empty() || uuid.find('/') != std::string::npos) return std::nullopt;
  DownloadPlace place;
  place.folder = (slash == 0 ? std::string() : destination.substr(0, slash)) + "/" + downloadFolderPrefix + uuid;
  place.temporary = place.folder + "/" + downloadWorkingFileName;
  place.destination = destination;
  return place;
}

}  // namespace parlune
