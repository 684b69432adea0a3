#pragma once

// Release signatures with Ed25519 (libsodium): the signed file list inside an
// application folder ("Contents/signature") and the detached signature over
// a release archive's bytes.

#include <array>
#include <optional>
#include <string>

namespace parlune {

using ReleasePublicKey = std::array<unsigned char, 32>;

struct ReleaseSecretKey {
  std::array<unsigned char, 64> bytes{};
  ReleasePublicKey publicKey() const;
  ~ReleaseSecretKey();
};

// Base64 (standard alphabet) of the 32 key bytes; surrounding blanks allowed.
std::optional<ReleasePublicKey> decodeReleasePublicKey(const std::string& base64);
std::string encodeReleasePublicKey(const ReleasePublicKey& key);

// The key id that serves as team identifier: the first ten characters of the
// base32 form (A-Z, 2-7) of the key's SHA-256.
std::string releaseKeyId(const ReleasePublicKey& key);

// A new key pair; the secret key file holds the 64-byte secret key in base64.
ReleaseSecretKey generateReleaseKey();
std::string encodeReleaseSecretKey(const ReleaseSecretKey& key);
std::optional<ReleaseSecretKey> readReleaseSecretKeyFile(const std::string& path);

inline constexpr const char* bundleSignaturePath = "Contents/signature";

// Writes the signed file list of the folder. Empty on success, otherwise what
// stopped it (and nothing is written). Refuses
// folders holding devices, pipes, sockets, names that are not clean UTF-8,
// or symbolic links that do not resolve inside the folder.
std::string signBundleFolder(const std::string& folder, const ReleaseSecretKey& key);

// True only when the folder's list verifies under `key`, names the key id
// `team`, and matches the folder exactly: every file with its mode, size and
// SHA-256, every folder with its mode, every link with its target (each
// resolving inside the folder), and nothing unlisted.
bool bundleFolderSatisfies(const std::string& folder, const ReleasePublicKey& key, const std::string& team);

// Detached signature (Ed25519ph over the whole file, base64) of an archive.
std::optional<std::string> signReleaseArchive(const std::string& path, const ReleaseSecretKey& key);
bool releaseArchiveSignatureValid(const std::string& path, const std::string& signature, const ReleasePublicKey& key);

}  // namespace parlune
