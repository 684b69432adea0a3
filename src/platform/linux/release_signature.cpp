/*
 * Signs release folders and release archives with Ed25519 through libsodium, and checks those
 * signatures. For a folder, the signing side lists the tree, stores the listing as JSON and adds a
 * line with the signature over it; the checking side verifies that line, reads the JSON, lists the
 * folder again and demands an equal listing. Both sides use listFolder, so a change in what it
 * records makes existing signatures stop matching. An archive is instead streamed whole into a
 * signature that is returned as text, apart from the archive.
 */
#include "platform/linux/release_signature.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <linux/openat2.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include "core/json.h"

namespace parlune {

namespace {

// The static local runs sodium_init once, even with several threads. It returns 0 on the first
// start and 1 when the library was already started, so both count as ready.
bool sodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// A file descriptor closed when it goes out of scope.
class Fd {
 public:
  // A negative number means "no descriptor", so the result of a failed open can be passed straight
  // in and tested with operator bool.
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Hands the descriptor to the caller, who must close it; the destructor then finds -1 and does
  // nothing.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

std::string base64(const unsigned char* data, std::size_t size) {
  // The length from libsodium includes the closing zero byte: 32 bytes of data need 45, and the
  // resize below leaves 44 characters.
  std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// Decodes exactly `size` bytes of base64, ignoring blanks around and inside.
bool unbase64(const std::string& text, unsigned char* out, std::size_t size) {
  // The spare bytes let a slightly too long input decode, so that the length test below refuses
  // it; a longer one fails in the decoder.
  std::vector<unsigned char> buffer(size + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(buffer.data(), buffer.size(), text.data(), text.size(), " \t\r\n", &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return false;
  }
  // When given `end`, libsodium reports success even if it stopped at a foreign character, so the
  // end must be compared with the end of the text.
  if (length != size || end != text.data() + text.size()) return false;
  std::memcpy(out, buffer.data(), size);
  // Secret keys are decoded here too, so the copy is wiped before its memory is freed.
  sodium_memzero(buffer.data(), buffer.size());
  return true;
}

// Valid UTF-8 without control characters.
bool cleanName(const std::string& name) {
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return false;
  }
  return g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr);
}

std::string hex(const unsigned char* data, std::size_t size) {
  // One more byte for the closing zero that libsodium writes: a 32-byte digest needs 65 and is
  // returned as 64 characters.
  std::string out(size * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), data, size);
  out.resize(size * 2);
  return out;
}

// True only when the end of the file was reached within the limit; exactly `limit` bytes still
// pass. After a false, `out` may hold the part read so far.
bool readAll(int fd, std::string& out, std::size_t limit) {
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    if (out.size() + static_cast<std::size_t>(n) > limit) return false;
    out.append(chunk, static_cast<std::size_t>(n));
  }
}

// One listed item of a folder.
struct ListedItem {
  std::string type;  // "dir", "file" or "link"
  // Permission bits, with the set-id and sticky bits; stays 0 for links.
  unsigned mode = 0;
  // Set for files only, like sha256.
  long long size = 0;
  std::string sha256;
  // The text stored in the link, not the place it leads to.
  std::string target;

  // Compares all fields, so one that does not apply to a type must keep its default both when
  // listed from disk and when read from JSON.
  bool operator==(const ListedItem&) const = default;
};
using Listing = std::map<std::string, ListedItem>;

constexpr std::size_t listingLimit = 100000;
constexpr int depthLimit = 64;

// True when the path, followed through every link, stays inside the folder.
bool resolvesBeneath(int root, const std::string& path) {
  // RESOLVE_BENEATH makes the kernel fail the open as soon as a step leaves `root`, also through a
  // chain of links. A link to nothing fails as well, since there is nothing to open. O_PATH finds
  // the target without opening it for reading.
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, root, path.c_str(), &how, sizeof how);
  if (fd < 0) return false;
  ::close(static_cast<int>(fd));
  return true;
}

// The size is the count of bytes hashed, not the one from stat, so size and digest describe the
// same bytes. Both are set only on success.
bool hashFile(int fd, long long& size, std::string& digest) {
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  unsigned char chunk[65536];
  long long total = 0;
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    crypto_hash_sha256_update(&state, chunk, static_cast<unsigned long long>(n));
    total += n;
  }
  unsigned char out[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, out);
  size = total;
  digest = hex(out, sizeof out);
  return true;
}

// Lists everything under the directory `dir` (path `prefix` inside the
// folder), never following a link. The signature file is not listed.
bool listFolder(int root, int dir, const std::string& prefix, int depth, Listing& out, std::string& error) {
  // The root has depth 0, so folders down to depth 64 are listed and the next level is refused.
  if (depth > depthLimit) {
    error = "folders nested too deep";
    return false;
  }
  // closedir also closes the descriptor given to fdopendir, while `dir` is still needed below. The
  // copy shares its read position with `dir`, so a folder must be freshly opened before it is
  // listed.
  const int copy = ::dup(dir);
  if (copy < 0) {
    error = "cannot read a folder";
    return false;
  }
  DIR* stream = ::fdopendir(copy);
  if (!stream) {
    ::close(copy);
    error = "cannot read a folder";
    return false;
  }
  // The names are collected first so that the stream is closed before going deeper; each level
  // then keeps only its own folder descriptor open.
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(stream)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.push_back(name);
  }
  ::closedir(stream);

  for (const std::string& name : names) {
    const std::string path = prefix.empty() ? name : prefix + "/" + name;
    if (!cleanName(name)) {
      error = "a name that is not clean UTF-8";
      return false;
    }
    // The signature file cannot contain its own hash. The whole path is compared, so a file of the
    // same name elsewhere is still listed.
    if (path == bundleSignaturePath) continue;
    if (out.size() >= listingLimit) {
      error = "too many files";
      return false;
    }
    struct stat st {};
    // Describes a link itself instead of its target, which is what lets the link branch below be
    // reached.
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      error = "cannot read " + path;
      return false;
    }
    ListedItem item;
    // Drops the type bits: 0100755 becomes 0755.
    item.mode = st.st_mode & 07777;
    if (S_ISDIR(st.st_mode)) {
      item.type = "dir";
      // O_NOFOLLOW makes the open fail if the name has become a link since the stat above.
      Fd sub(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sub) {
        error = "cannot read " + path;
        return false;
      }
      // The folder is an entry of its own, so an empty folder and a changed folder mode also
      // count.
      out[path] = item;
      if (!listFolder(root, sub.get(), path, depth + 1, out, error)) return false;
    } else if (S_ISREG(st.st_mode)) {
      item.type = "file";
      Fd file(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      struct stat opened {};
      // Type and mode are read again from the open descriptor, since the name may lead to another
      // file than at the first stat. The mode stored below thus belongs to the file that was
      // hashed.
      if (!file || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
          !hashFile(file.get(), item.size, item.sha256)) {
        error = "cannot read " + path;
        return false;
      }
      item.mode = opened.st_mode & 07777;
      out[path] = item;
    } else if (S_ISLNK(st.st_mode)) {
      item.type = "link";
      // A link's mode is not written to the JSON, so it must be 0 here to equal the value
      // listingFromJson leaves.
      item.mode = 0;
      std::vector<char> buffer(4096);
      const ssize_t n = ::readlinkat(dir, name.c_str(), buffer.data(), buffer.size());
      // readlinkat cuts a long target without an error, so a full buffer counts as a failure; the
      // longest accepted target is 4095 bytes. Refusing an empty one also makes front() valid
      // below.
      if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) {
        error = "cannot read the link " + path;
        return false;
      }
      item.target.assign(buffer.data(), static_cast<std::size_t>(n));
      if (item.target.front() == '/' || !cleanName(item.target) || !resolvesBeneath(root, path)) {
        error = "the link " + path + " leaves the folder";
        return false;
      }
      out[path] = item;
    } else {
      error = path + " is not a file, folder or link";
      return false;
    }
  }
  return true;
}

// Hands over the open folder only after a full listing, so that the caller can write into the very
// folder that was listed, even if its path has since been renamed. A folder path that is itself a
// link is refused.
bool listRoot(const std::string& folder, Listing& out, std::string& error, Fd& root) {
  Fd opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!opened) {
    error = "cannot open the folder";
    return false;
  }
  if (!listFolder(opened.get(), opened.get(), "", 0, out, error)) return false;
  root.reset(opened.release());
  return true;
}

// Writes for each type just the fields listingFromJson reads back for it; the two must change
// together. The key id lies inside the signed text.
Json listingJson(const Listing& listing, const std::string& keyId) {
  Json entries = Json::array();
  for (const auto& [path, item] : listing) {
    Json e = {{"path", path}, {"type", item.type}};
    if (item.type == "file") {
      e["mode"] = item.mode;
      e["size"] = item.size;
      e["sha256"] = item.sha256;
    } else if (item.type == "dir") {
      e["mode"] = item.mode;
    } else {
      e["target"] = item.target;
    }
    entries.push_back(std::move(e));
  }
  return {{"format", 1}, {"key", keyId}, {"entries", std::move(entries)}};
}

// One entry with a missing field, an unknown type or a mode outside 0 to 07777 makes the whole
// listing absent, so a partly read listing is never compared.
std::optional<Listing> listingFromJson(const Json& document) {
  const Json* entries = jsonMember(document, "entries");
  if (!entries || !entries->is_array()) return std::nullopt;
  Listing listing;
  for (const Json& e : *entries) {
    if (!e.is_object()) return std::nullopt;
    auto path = jsonString(e, "path");
    auto type = jsonString(e, "type");
    if (!path || !type) return std::nullopt;
    ListedItem item;
    item.type = *type;
    if (*type == "file" || *type == "dir") {
      auto mode = jsonInteger(e, "mode");
      if (!mode || *mode < 0 || *mode > 07777) return std::nullopt;
      item.mode = static_cast<unsigned>(*mode);
      if (*type == "file") {
        auto size = jsonInteger(e, "size");
        auto sha = jsonString(e, "sha256");
        if (!size || !sha) return std::nullopt;
        item.size = *size;
        item.sha256 = *sha;
      }
    } else if (*type == "link") {
      auto target = jsonString(e, "target");
      if (!target) return std::nullopt;
      item.target = *target;
    } else {
      return std::nullopt;
    }
    // A path listed twice is refused, as the map could keep only one of the two entries.
    if (!listing.emplace(*path, std::move(item)).second) return std::nullopt;
  }
  return listing;
}

// 64 MiB, or 67108864 bytes. It bounds what is read into memory before the signature has been
// verified.
constexpr std::size_t signatureFileLimit = 64 * 1024 * 1024;
const std::string signatureLinePrefix = "signature ";

}  // namespace

// libsodium keeps the public half inside the secret key, so this only copies it out.
ReleasePublicKey ReleaseSecretKey::publicKey() const {
  ReleasePublicKey key{};
  sodiumReady();
  crypto_sign_ed25519_sk_to_pk(key.data(), bytes.data());
  return key;
}

// Runs for each copy of a key, so a temporary one is wiped as well.
ReleaseSecretKey::~ReleaseSecretKey() { sodium_memzero(bytes.data(), bytes.size()); }

std::optional<ReleasePublicKey> decodeReleasePublicKey(const std::string& text) {
  if (!sodiumReady()) return std::nullopt;
  ReleasePublicKey key{};
  if (!unbase64(text, key.data(), key.size())) return std::nullopt;
  return key;
}

std::string encodeReleasePublicKey(const ReleasePublicKey& key) { return base64(key.data(), key.size()); }

std::string releaseKeyId(const ReleasePublicKey& key) {
  sodiumReady();
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, key.data(), key.size());
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  // Ten base32 characters are the first 50 bits of the digest.
  std::uint64_t bits = 0;
  // Packs the first eight digest bytes with the first one highest. The loop below then takes five
  // bits at a time at shifts 59, 54 and so on down to 14, leaving the lowest 14 bits unused. A
  // digest starting FF 00 gives 11111 = 31, "7", then 11100 = 28, "4".
  for (int i = 0; i < 8; ++i) bits = (bits << 8) | digest[i];
  std::string id;
  for (int i = 0; i < 10; ++i) id.push_back(alphabet[(bits >> (59 - 5 * i)) & 31U]);
  return id;
}

ReleaseSecretKey generateReleaseKey() {
  sodiumReady();
  ReleaseSecretKey key;
  ReleasePublicKey pk{};
  // The public half is needed only for the call; publicKey() gets it back from the secret key.
  crypto_sign_keypair(pk.data(), key.bytes.data());
  return key;
}

std::string encodeReleaseSecretKey(const ReleaseSecretKey& key) { return base64(key.bytes.data(), key.bytes.size()); }

std::optional<ReleaseSecretKey> readReleaseSecretKeyFile(const std::string& path) {
  if (!sodiumReady()) return std::nullopt;
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  std::string text;
  // A 64-byte secret key is 88 base64 characters, so 4096 bytes leave ample room for blanks and
  // line ends.
  if (!fd || !readAll(fd.get(), text, 4096)) return std::nullopt;
  ReleaseSecretKey key;
  const bool ok = unbase64(text, key.bytes.data(), key.bytes.size());
  // Wiped before the result is tested, so the text is cleared whether or not it decoded.
  sodium_memzero(text.data(), text.size());
  if (!ok) return std::nullopt;
  return key;
}

// Returns an empty string on success, otherwise the reason. The tree is listed before the
// signature file is opened, so a folder that cannot be listed keeps its earlier signature file.
std::string signBundleFolder(const std::string& folder, const ReleaseSecretKey& key) {
  if (!sodiumReady()) return "the signing library did not start";
  Listing listing;
  std::string error;
  Fd root;
  if (!listRoot(folder, listing, error, root)) return error;
  auto contents = listing.find("Contents");
  if (contents == listing.end() || contents->second.type != "dir") return "the folder has no Contents folder";

  // The newline belongs to the signed bytes; bundleFolderSatisfies cuts the text just after it.
  const std::string body = listingJson(listing, releaseKeyId(key.publicKey())).dump() + "\n";
  unsigned char signature[crypto_sign_BYTES];
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(body.data()), body.size(),
                       key.bytes.data());
  const std::string text = body + signatureLinePrefix + base64(signature, sizeof signature) + "\n";

  // Opened relative to the folder that was listed. Signing again replaces the earlier file, which
  // the listing leaves out, so it does not affect the new signature.
  Fd out(::openat(root.get(), bundleSignaturePath, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!out) return "cannot write the signature file";
  std::size_t written = 0;
  // A write may take only part of the text, so the loop goes on from where the last one stopped.
  while (written < text.size()) {
    const ssize_t n = ::write(out.get(), text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return "cannot write the signature file";
    }
    written += static_cast<std::size_t>(n);
  }
  // The umask can narrow the mode given at creation, for example 0644 to 0600 under 077, so it is
  // set again. fsync brings out write errors that would otherwise appear after success was
  // reported.
  if (::fchmod(out.get(), 0644) != 0 || ::fsync(out.get()) != 0) return "cannot write the signature file";
  return "";
}

bool bundleFolderSatisfies(const std::string& folder, const ReleasePublicKey& key, const std::string& team) {
  if (!sodiumReady()) return false;
  // Ties the expected id to the key itself, so the id in the signed text can later be compared
  // with `team` alone.
  if (releaseKeyId(key) != team) return false;
  Fd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root) return false;
  Fd file(::openat(root.get(), bundleSignaturePath, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::string text;
  if (!readAll(file.get(), text, signatureFileLimit)) return false;

  // The last line carries the signature over every byte before it.
  if (text.empty() || text.back() != '\n') return false;
  // Starts before the final newline to find the one that ends the body. In "{}\nsignature X\n", 15
  // bytes long, it finds position 2: the body is the first 3 bytes and the line the 11 bytes
  // "signature X".
  const auto lineStart = text.rfind('\n', text.size() - 2);
  if (lineStart == std::string::npos) return false;
  const std::string body = text.substr(0, lineStart + 1);
  const std::string line = text.substr(lineStart + 1, text.size() - lineStart - 2);
  if (line.compare(0, signatureLinePrefix.size(), signatureLinePrefix) != 0) return false;
  unsigned char signature[crypto_sign_BYTES];
  if (!unbase64(line.substr(signatureLinePrefix.size()), signature, sizeof signature)) return false;
  // Verified before the JSON is parsed, so the parser only gets text signed with this key.
  if (crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(body.data()), body.size(),
                                  key.data()) != 0) {
    return false;
  }

  auto document = parseJson(body);
  if (!document || !document->is_object()) return false;
  // A missing member reads as absent, which equals neither 1 nor the id, so it is refused as well.
  if (jsonInteger(*document, "format") != 1 || jsonString(*document, "key") != team) return false;
  auto listed = listingFromJson(*document);
  if (!listed) return false;

  Listing onDisk;
  std::string error;
  if (!listFolder(root.get(), root.get(), "", 0, onDisk, error)) return false;
  // An added, missing or renamed item, a changed mode, other contents or another link target each
  // make the two listings differ.
  return onDisk == *listed;
}

// Feeds the file in pieces, so memory use does not grow with the archive. libsodium's multi-part
// signatures are of another kind than those of crypto_sign_detached, so signing and checking must
// both use the multi-part calls.
std::optional<std::string> signReleaseArchive(const std::string& path, const ReleaseSecretKey& key) {
  if (!sodiumReady()) return std::nullopt;
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  crypto_sign_state state;
  crypto_sign_init(&state);
  unsigned char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    crypto_sign_update(&state, chunk, static_cast<unsigned long long>(n));
  }
  unsigned char signature[crypto_sign_BYTES];
  crypto_sign_final_create(&state, signature, nullptr, key.bytes.data());
  return base64(signature, sizeof signature) + "\n";
}

bool releaseArchiveSignatureValid(const std::string& path, const std::string& signatureText,
                                  const ReleasePublicKey& key) {
  if (!sodiumReady()) return false;
  unsigned char signature[crypto_sign_BYTES];
  // Decoded before the archive is opened, so malformed signature text is refused without reading a
  // large file.
  if (!unbase64(signatureText, signature, sizeof signature)) return false;
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  crypto_sign_state state;
  crypto_sign_init(&state);
  unsigned char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    crypto_sign_update(&state, chunk, static_cast<unsigned long long>(n));
  }
  // The verdict comes only after the whole file was read; a read error above has already returned
  // false.
  return crypto_sign_final_verify(&state, signature, key.data()) == 0;
}

}  // namespace parlune
