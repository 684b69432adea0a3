#pragma once

// Unpacking a release archive (zip) with libarchive, refusing anything that
// could write outside the target folder or exhaust the disk.

#include <cstdint>
#include <string>

namespace parlune {

struct ReleaseArchiveLimits {
  std::size_t entries = 20000;
  std::uint64_t bytes = 2ULL * 1024 * 1024 * 1024;
};

// Unpacks `zip` into the existing, empty folder `folder`. Refuses absolute
// names, "." or ".." components, names or link targets that are not valid
// UTF-8, symbolic links whose target is absolute or climbs out of the
// folder, hard links to anything but an earlier file of the archive,
// devices, pipes and sockets, an entry written twice, and more entries or
// bytes than the limits. Empty on success, otherwise why; what was written
// before a refusal stays inside `folder` for the caller to remove.
std::string unpackReleaseArchive(const std::string& zip, const std::string& folder,
                                 const ReleaseArchiveLimits& limits = {});

}  // namespace parlune
