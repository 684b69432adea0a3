/*
 * Unpacks a zip into a folder by passing its entries one by one from a libarchive reader to a
 * libarchive disk writer. The name, type and link target of an entry are checked before its header
 * is written, and file bytes are counted before they reach the disk. Checked names are joined to
 * the resolved folder path, so the current directory plays no part. The sets of names seen so far
 * make the order of entries matter: a hard link must come after its file.
 */
#include "platform/linux/release_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <glib.h>
#include <limits.h>
#include <stdlib.h>

#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace parlune {

namespace {

// The deleters free both handles on each early return of the unpacking loop.
struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

bool validText(const std::string& text) {
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return false;
  }
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

// Keeps empty parts so that callers can see them: "a//b" gives "a", "" and "b". The result is
// never empty, as even an empty path gives one empty part.
std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto slash = path.find('/', start);
    const auto end = slash == std::string::npos ? path.size() : slash;
    parts.push_back(path.substr(start, end - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

// A relative name made of plain components (a trailing "/" of a folder is
// dropped); absent for anything else.
std::optional<std::string> plainName(const std::string& raw) {
  // Dropping the trailing slashes gives "docs" and "docs/" one spelling, which the test for
  // repeated names relies on.
  std::string name = raw;
  while (!name.empty() && name.back() == '/') name.pop_back();
  if (name.empty() || name.front() == '/' || !validText(name)) return std::nullopt;
  for (const auto& part : components(name)) {
    if (part.empty() || part == "." || part == "..") return std::nullopt;
  }
  return name;
}

// A link target that is relative and, read from the link's own folder,
// never climbs above the unpacked folder.
bool targetStaysInside(const std::string& linkName, const std::string& target) {
  if (target.empty() || target.front() == '/' || !validText(target)) return false;
  std::vector<std::string> stack = components(linkName);
  // A target is read from the folder that holds the link, so the link's own name goes first. For
  // "a/b/link", the target "../../c" empties the stack and then adds "c", which is allowed;
  // "../../../c" meets an empty stack and is refused.
  stack.pop_back();
  for (const auto& part : components(target)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (stack.empty()) return false;
      stack.pop_back();
    } else {
      stack.push_back(part);
    }
  }
  return true;
}

// The entry's name as UTF-8 when libarchive knows it, else the stored bytes.
std::string entryText(const char* utf8, const char* raw) {
  if (utf8) return utf8;
  if (raw) return raw;
  // An empty text is refused by both plainName and targetStaysInside, so a missing name or target
  // ends in a refusal.
  return "";
}

}  // namespace

std::string unpackReleaseArchive(const std::string& zip, const std::string& folder,
                                 const ReleaseArchiveLimits& limits) {
  // Links are refused on the way to every written path, so the folder's own
  // path must be free of them.
  char resolved[PATH_MAX];
  if (!::realpath(folder.c_str(), resolved)) return "the target folder is missing";
  const std::string root = resolved;

  std::unique_ptr<archive, ReadDeleter> reader(archive_read_new());
  std::unique_ptr<archive, WriteDeleter> writer(archive_write_disk_new());
  if (!reader || !writer) return "out of memory";
  archive_read_support_format_zip(reader.get());
  // The name checks look at text only; SECURE_SYMLINKS also makes the writer refuse a path that
  // runs through a link on disk. The flag against absolute paths must stay out, because the paths
  // handed over below start with the root.
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                   ARCHIVE_EXTRACT_NO_OVERWRITE);
  if (archive_read_open_filename(reader.get(), zip.c_str(), 65536) != ARCHIVE_OK) return "cannot open the archive";

  // Holds regular files whose contents are written, the only permitted targets of a hard link.
  // `written` holds the names of all entries, to catch repeats.
  std::set<std::string> files;
  std::set<std::string> written;
  std::size_t count = 0;
  std::uint64_t bytes = 0;
  archive_entry* entry = nullptr;
  for (;;) {
    const int r = archive_read_next_header(reader.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // A mere warning from libarchive also ends the unpacking here.
    if (r != ARCHIVE_OK) return "the archive is damaged";
    if (++count > limits.entries) return "too many entries";

    auto name = plainName(entryText(archive_entry_pathname_utf8(entry), archive_entry_pathname(entry)));
    if (!name) return "an entry name that is absolute, climbs out, or is not UTF-8";
    const auto type = archive_entry_filetype(entry);
    const char* hardlink = archive_entry_hardlink(entry);
    if (hardlink || archive_entry_hardlink_utf8(entry)) {
      auto target = plainName(entryText(archive_entry_hardlink_utf8(entry), hardlink));
      if (!target || !files.count(*target)) return "a hard link to something outside the archive";
      // The writer would take a relative hard link target from the current directory, so it gets
      // the full path. A symbolic link keeps its relative text, which the system reads from the
      // link's folder.
      archive_entry_copy_hardlink(entry, (root + "/" + *target).c_str());
    } else if (type == AE_IFLNK) {
      const std::string target = entryText(archive_entry_symlink_utf8(entry), archive_entry_symlink(entry));
      if (!targetStaysInside(*name, target)) return "a symbolic link that points outside";
      archive_entry_copy_symlink(entry, target.c_str());
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return "an entry that is not a file, folder or link";
    }
    if (!written.insert(*name).second) return "an entry that appears twice";

    // Plain permission bits only; folders stay usable by their owner.
    mode_t perm = archive_entry_perm(entry) & 0777;
    // A folder stored as 0555 becomes 0755, so later entries can still be created in it.
    if (type == AE_IFDIR) perm |= 0700;
    archive_entry_set_perm(entry, perm);
    archive_entry_copy_pathname(entry, (root + "/" + *name).c_str());
    archive_entry_set_uid(entry, 0);
    archive_entry_set_gid(entry, 0);
    archive_entry_set_uname(entry, nullptr);
    archive_entry_set_gname(entry, nullptr);

    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) return "cannot write an entry";
    if (type == AE_IFREG && !hardlink) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      for (;;) {
        const int d = archive_read_data_block(reader.get(), &block, &size, &offset);
        if (d == ARCHIVE_EOF) break;
        if (d != ARCHIVE_OK) return "the archive is damaged";
        // Counts the unpacked bytes of all files together, not the sizes the headers claim, and
        // stops before the block that passes the limit is written.
        bytes += size;
        if (bytes > limits.bytes) return "the archive unpacks to too many bytes";
        if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK) return "cannot write a file";
      }
      files.insert(*name);
    }
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) return "cannot write an entry";
  }
  // The writer puts off some folder permissions and times until it closes, so their failure shows
  // only here.
  if (archive_write_close(writer.get()) != ARCHIVE_OK) return "cannot finish writing";
  return "";
}

}  // namespace parlune
