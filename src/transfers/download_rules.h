#pragma once

#include <optional>
#include <string>

#include "core/url.h"
#include "navigation/desktop_service.h"

namespace parlune {

inline constexpr const char* downloadPanelTitle = "Save your Parlune file";
// The private working folder beside the destination, and the file in it.
inline constexpr const char* downloadFolderPrefix = ".parlune-";
inline constexpr const char* downloadWorkingFileName = "parlune.download";
inline constexpr unsigned downloadFolderMode = 0700;
inline constexpr unsigned downloadFileMode = 0600;
// What a name that cannot be used as it is becomes.
inline constexpr const char* downloadFallbackName = "download";
// The longest file name the file systems allow, in bytes.
inline constexpr std::size_t downloadNameLimit = 255;

struct DownloadNotice {
  std::string title;
  std::string detail;
  bool operator==(const DownloadNotice&) const = default;
};

// The alert after a failed download: `written` when the file was downloaded
// but could not be put into place.
DownloadNotice downloadFailedNotice(bool written);
// The alert when the working folder cannot be made beside the chosen place.
DownloadNotice downloadFolderNotice();

// The save dialog's first name for a suggested one: its last path component,
// or the fallback name (keeping a plain extension) when that is empty, "." or
// "..", holds a control character or broken UTF-8, or is too long.
std::string downloadPanelName(const std::string& suggested);

// Whether a download may be written: its response (after every redirect)
// comes from the service origin, or from a blob the service's page made.
// Anything else, an unknown response included, is refused.
bool downloadSourceAllowed(const DesktopService& service, const std::optional<Url>& responseURL);

// Where a download to `destination` is written while it runs.
struct DownloadPlace {
  std::string folder;     // <destination's folder>/.parlune-<uuid>
  std::string temporary;  // <folder>/parlune.download
  std::string destination;
  bool operator==(const DownloadPlace&) const = default;
};
// Nothing for a destination that is not an absolute path to a named file.
std::optional<DownloadPlace> downloadPlace(const std::string& destination, const std::string& uuid);

}  // namespace parlune
