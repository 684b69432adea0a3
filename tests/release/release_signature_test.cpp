/*
 * Checks the three layers of release signing: keys and their text forms, the signature kept inside
 * an app folder at Contents/signature, and the detached signature of an archive. Signing a folder
 * returns an empty string on success, and verifying takes both a public key and the team name
 * derived from it. Most tests sign something good, change one thing and expect verification to
 * fail.
 */
#include "platform/linux/release_signature.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "support/release_fixture.h"
#include "update/app_update.h"

namespace parlune {
namespace {

using namespace testsupport;

TEST(ReleaseKeys, KeyIdIsATeamIdentifierAndKeysRoundTrip) {
  auto key = generateReleaseKey();
  const auto pk = key.publicKey();
  const std::string id = releaseKeyId(pk);
  EXPECT_TRUE(isAppUpdateTeam(id)) << id;
  // The id depends on the key alone: the same key gives the same id again, and a new key gives
  // another.
  EXPECT_EQ(releaseKeyId(pk), id);
  EXPECT_NE(releaseKeyId(generateReleaseKey().publicKey()), id);
  EXPECT_EQ(decodeReleasePublicKey(encodeReleasePublicKey(pk)), pk);
  EXPECT_EQ(decodeReleasePublicKey(" " + encodeReleasePublicKey(pk) + "\n"), pk);
  // Four base64 characters carry three bytes, so the rest may still decode but is too short for a
  // key.
  EXPECT_FALSE(decodeReleasePublicKey(encodeReleasePublicKey(pk).substr(4)));
  EXPECT_FALSE(decodeReleasePublicKey("not base64!"));

  TempFolder dir;
  writeText(dir / "key", encodeReleaseSecretKey(key) + "\n", fs::perms(0600));
  auto read = readReleaseSecretKeyFile(dir / "key");
  // Fatal, because the next line dereferences the result.
  ASSERT_TRUE(read);
  EXPECT_EQ(read->publicKey(), pk);
  // A well-formed public key in place of a secret one must not be read as a secret key.
  writeText(dir / "short", encodeReleasePublicKey(pk));
  EXPECT_FALSE(readReleaseSecretKeyFile(dir / "short"));
  EXPECT_FALSE(readReleaseSecretKeyFile(dir / "missing"));
}

class SignedFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    app = dir / "Parlune.app";
    makeAppFolder(app, "7");
    // A fatal failure in SetUp keeps the test body from running, so the tests can rely on a signed
    // folder.
    ASSERT_EQ(signBundleFolder(app, key), "");
  }
  bool satisfies() const { return bundleFolderSatisfies(app, key.publicKey(), releaseKeyId(key.publicKey())); }

  TempFolder dir;
  ReleaseSecretKey key = generateReleaseKey();
  std::string app;
};

TEST_F(SignedFolder, VerifiesUnderItsKeyOnly) {
  EXPECT_TRUE(satisfies());
  const auto other = generateReleaseKey().publicKey();
  // The other key comes with its own matching id, so what fails is the signature and not the name.
  EXPECT_FALSE(bundleFolderSatisfies(app, other, releaseKeyId(other)));
  // The right key under another team name.
  EXPECT_FALSE(bundleFolderSatisfies(app, key.publicKey(), "ABCDEFGHIJ"));
}

TEST_F(SignedFolder, AnyChangeAfterSigningIsCaught) {
  struct Case {
    const char* what;
    // Gets the path of a fresh copy of the signed app and makes one change to it.
    std::function<void(const std::string&)> change;
  };
  const Case cases[] = {
      {"one byte of a file",
       [](const std::string& a) {
         std::string text = readText(a + "/Contents/lib/libparlune.so.1");
         text[10] ^= 1;
         writeText(a + "/Contents/lib/libparlune.so.1", text);
       }},
      {"a file added", [](const std::string& a) { writeText(a + "/Contents/bin/extra", "x"); }},
      {"an empty folder added", [](const std::string& a) { fs::create_directory(a + "/Contents/plugins"); }},
      {"a file removed", [](const std::string& a) { fs::remove(a + "/Contents/lib/libparlune.so.1"); }},
      {"a mode changed",
       [](const std::string& a) { fs::permissions(a + "/Contents/bin/parlune-desktop", fs::perms(0777)); }},
      {"a folder mode changed", [](const std::string& a) { fs::permissions(a + "/Contents/lib", fs::perms(0777)); }},
      {"a link retargeted",
       [](const std::string& a) {
         fs::remove(a + "/Contents/lib/libparlune.so");
         // The new target exists inside the folder, so the link is still a proper one; only the
         // recorded target can give the change away.
         fs::create_symlink("../bin/parlune-desktop", a + "/Contents/lib/libparlune.so");
       }},
      {"a file swapped for a link",
       [](const std::string& a) {
         fs::remove(a + "/Contents/bin/parlune-desktop");
         fs::create_symlink("../lib/libparlune.so.1", a + "/Contents/bin/parlune-desktop");
       }},
      {"the list edited",
       [](const std::string& a) {
         std::string text = readText(a + "/Contents/signature");
         // The searched text is 10 characters long, so this is the position of the first digit of
         // the first hash.
         const auto at = text.find("\"sha256\":\"") + 10;
         // Picks a digit that differs from the present one, so the edit is a real change whatever
         // the hash is.
         text[at] = text[at] == '0' ? '1' : '0';
         writeText(a + "/Contents/signature", text);
       }},
      {"the signature line cut",
       [](const std::string& a) {
         std::string text = readText(a + "/Contents/signature");
         // Cuts from the last "signature " to the end, leaving the list itself as it was.
         writeText(a + "/Contents/signature", text.substr(0, text.rfind("signature ")));
       }},
      {"the list removed", [](const std::string& a) { fs::remove(a + "/Contents/signature"); }},
      {"a pipe added", [](const std::string& a) { ::mkfifo((a + "/Contents/pipe").c_str(), 0644); }},
  };
  for (const auto& c : cases) {
    TempFolder copyDir;
    const std::string copy = copyDir / "Parlune.app";
    // Links are copied as links; following them would put files in their place and break the
    // signature before the change.
    fs::copy(app, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    for (const auto& p : {"/Contents", "/Contents/bin", "/Contents/lib"}) {
      // Folder modes are signed too, so they are set outright and do not depend on the umask
      // during the copy.
      fs::permissions(copy + p, fs::perms(0755));
    }
    // Shows that the copy verifies before the change, so the failure after it is due to the change
    // alone.
    ASSERT_TRUE(bundleFolderSatisfies(copy, key.publicKey(), releaseKeyId(key.publicKey()))) << c.what;
    c.change(copy);
    EXPECT_FALSE(bundleFolderSatisfies(copy, key.publicKey(), releaseKeyId(key.publicKey()))) << c.what;
  }
}

TEST(SignBundleFolder, RefusesLinksLeavingTheFolderAndUncleanNames) {
  auto key = generateReleaseKey();
  struct Case {
    const char* what;
    std::function<void(const std::string&)> add;
  };
  const Case cases[] = {
      {"an absolute link", [](const std::string& a) { fs::create_symlink("/", a + "/Contents/root"); }},
      {"a climbing link", [](const std::string& a) { fs::create_symlink("../../..", a + "/Contents/up"); }},
      // Lexically inside, but through a link to the folder's top it climbs out.
      {"a link through a link",
       [](const std::string& a) {
         // Leads from Contents to Parlune.app itself, which is still inside.
         fs::create_symlink("..", a + "/Contents/top");
         // Read as text this is Contents, but through "top" it is the parent of Parlune.app,
         // outside the folder.
         fs::create_symlink("top/..", a + "/Contents/out");
       }},
      {"a dangling link", [](const std::string& a) { fs::create_symlink("nothing", a + "/Contents/dangling"); }},
      {"a name that is not UTF-8", [](const std::string& a) { writeText(a + "/Contents/bad\xff", "x"); }},
      {"a name with a line break", [](const std::string& a) { writeText(a + "/Contents/two\nlines", "x"); }},
  };
  for (const auto& c : cases) {
    TempFolder dir;
    const std::string app = dir / "Parlune.app";
    makeAppFolder(app, "7");
    c.add(app);
    EXPECT_NE(signBundleFolder(app, key), "") << c.what;
    // A refused folder must not be left with a signature file.
    EXPECT_FALSE(fs::exists(app + "/Contents/signature")) << c.what;
  }
}

TEST(ReleaseArchiveSignature, CoversEveryByteUnderOneKey) {
  TempFolder dir;
  auto key = generateReleaseKey();
  writeText(dir / "a.zip", std::string(200000, 'z') + "end");
  auto signature = signReleaseArchive(dir / "a.zip", key);
  ASSERT_TRUE(signature);
  EXPECT_TRUE(releaseArchiveSignatureValid(dir / "a.zip", *signature, key.publicKey()));
  EXPECT_FALSE(releaseArchiveSignatureValid(dir / "a.zip", *signature, generateReleaseKey().publicKey()));

  std::string flipped = readText(dir / "a.zip");
  // Turns one 'z' (0x7A) deep inside the file into 'Z' (0x5A); the length stays the same.
  flipped[123456] ^= 0x20;
  writeText(dir / "b.zip", flipped);
  EXPECT_FALSE(releaseArchiveSignatureValid(dir / "b.zip", *signature, key.publicKey()));
  // The signed bytes are all still there with one more after them, so a signature that covered
  // just a prefix would pass here.
  writeText(dir / "c.zip", readText(dir / "a.zip") + "x");
  EXPECT_FALSE(releaseArchiveSignatureValid(dir / "c.zip", *signature, key.publicKey()));

  // Malformed signatures, one of them a real one cut to 40 characters, have to give a plain false.
  for (const std::string& bad : {std::string(""), std::string("garbage"), signature->substr(0, 40)}) {
    EXPECT_FALSE(releaseArchiveSignatureValid(dir / "a.zip", bad, key.publicKey())) << bad;
  }
  // An archive that cannot be read counts as not valid, even with a good signature.
  EXPECT_FALSE(releaseArchiveSignatureValid(dir / "missing.zip", *signature, key.publicKey()));
}

}  // namespace
}  // namespace parlune
