// parlune-sign: makes release keys and signs application folders and release
// archives. Used by scripts/sign-app.sh; the private key never leaves its file.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "core/json.h"
#include "platform/linux/app_update_files.h"
#include "platform/linux/release_signature.h"

namespace {

using namespace parlune;

int usage() {
  std::fputs(
      "usage: parlune-sign keygen SECRET_FILE        write a new secret key, print its public key\n"
      "       parlune-sign public SECRET_FILE        print the public key\n"
      "       parlune-sign keyid PUBLIC_KEY          print the key id (the team identifier)\n"
      "       parlune-sign folder SECRET_FILE APP    sign an application folder\n"
      "       parlune-sign archive SECRET_FILE ZIP   write ZIP.sig\n"
      "       parlune-sign verify-folder PUBLIC_KEY APP\n"
      "       parlune-sign verify-archive PUBLIC_KEY ZIP\n",
      stderr);
  // Status 2 marks a wrong command line; main returns 1 when a key, file or signature fails.
  return 2;
}

// Creates the file or empties an existing one, then writes the whole text in one call. True only
// when the mode was set, every byte was taken and the close succeeded. O_NOFOLLOW refuses a path
// whose last part is a symbolic link, so the link's target stays untouched.
bool writeFile(const std::string& path, const std::string& text, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return false;
  // open filters its mode through the umask and ignores it for an existing file. fchmod sets the
  // exact mode before any text goes in, so a secret key is written into a file already at 0600.
  bool ok = ::fchmod(fd, mode) == 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // close stands left of && so that the descriptor is released even when an earlier step failed.
  ok = ::close(fd) == 0 && ok;
  return ok;
}

// Prints the reason itself, so a caller only has to return 1 on an empty result.
std::optional<ReleaseSecretKey> secretKey(const std::string& path) {
  auto key = readReleaseSecretKeyFile(path);
  if (!key) std::fprintf(stderr, "parlune-sign: %s is not a secret key file\n", path.c_str());
  return key;
}

std::optional<ReleasePublicKey> publicKey(const std::string& text) {
  auto key = decodeReleasePublicKey(text);
  if (!key) std::fputs("parlune-sign: not a public key\n", stderr);
  return key;
}

// The folder trusts the key it is signed with: fill the key in when the
// folder names none, refuse a folder that names another.
bool recordPublicKey(const std::string& app, const ReleasePublicKey& key) {
  auto info = appFolderInfo(app);
  if (!info) {
    std::fprintf(stderr, "parlune-sign: %s has no readable Contents/app-info.json\n", app.c_str());
    return false;
  }
  const std::string encoded = encodeReleasePublicKey(key);
  if (auto present = jsonString(*info, "ParluneUpdatePublicKey")) {
    // Decoded keys are compared, not their text. A match leaves app-info.json unwritten; a value
    // that does not decode is refused like a different key.
    auto decoded = decodeReleasePublicKey(*present);
    if (decoded && *decoded == key) return true;
    std::fputs("parlune-sign: the folder names another release key (ParluneUpdatePublicKey)\n", stderr);
    return false;
  }
  (*info)["ParluneUpdatePublicKey"] = encoded;
  const std::string path = app + "/Contents/app-info.json";
  struct stat st {};
  // writeFile forces the mode it is given, so the file's present permission bits are read first
  // and handed back.
  const mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0644;
  return writeFile(path, info->dump(2) + "\n", mode);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string command = argv[1];
  if (command == "keygen" && argc == 3) {
    auto key = generateReleaseKey();
    // The public key is printed only once the secret is on disk, so a failed write never yields a
    // public key without its secret.
    if (!writeFile(argv[2], encodeReleaseSecretKey(key) + "\n", 0600)) {
      std::fprintf(stderr, "parlune-sign: cannot write %s\n", argv[2]);
      return 1;
    }
    std::printf("%s\n", encodeReleasePublicKey(key.publicKey()).c_str());
    return 0;
  }
  if (command == "public" && argc == 3) {
    auto key = secretKey(argv[2]);
    if (!key) return 1;
    std::printf("%s\n", encodeReleasePublicKey(key->publicKey()).c_str());
    return 0;
  }
  if (command == "keyid" && argc == 3) {
    auto key = publicKey(argv[2]);
    if (!key) return 1;
    std::printf("%s\n", releaseKeyId(*key).c_str());
    return 0;
  }
  if (command == "folder" && argc == 4) {
    auto key = secretKey(argv[2]);
    // The key must be recorded before signBundleFolder runs, since recording it can change
    // app-info.json inside the folder being signed.
    if (!key || !recordPublicKey(argv[3], key->publicKey())) return 1;
    const std::string error = signBundleFolder(argv[3], *key);
    if (!error.empty()) {
      std::fprintf(stderr, "parlune-sign: %s\n", error.c_str());
      return 1;
    }
    return 0;
  }
  if (command == "archive" && argc == 4) {
    auto key = secretKey(argv[2]);
    if (!key) return 1;
    auto signature = signReleaseArchive(argv[3], *key);
    if (!signature || !writeFile(std::string(argv[3]) + ".sig", *signature, 0644)) {
      std::fprintf(stderr, "parlune-sign: cannot sign %s\n", argv[3]);
      return 1;
    }
    return 0;
  }
  if (command == "verify-folder" && argc == 4) {
    auto key = publicKey(argv[2]);
    if (!key) return 1;
    // The answer is the exit status alone; the expected key id is derived from the same public
    // key.
    return bundleFolderSatisfies(argv[3], *key, releaseKeyId(*key)) ? 0 : 1;
  }
  if (command == "verify-archive" && argc == 4) {
    auto key = publicKey(argv[2]);
    if (!key) return 1;
    std::ifstream in(std::string(argv[3]) + ".sig");
    std::stringstream text;
    text << in.rdbuf();
    return releaseArchiveSignatureValid(argv[3], text.str(), *key) ? 0 : 1;
  }
  return usage();
}
