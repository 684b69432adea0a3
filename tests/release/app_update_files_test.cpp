/*
 * Builds signed releases on disk and takes them through an update: checking the archive signature,
 * unpacking, reading the facts of the app inside and exchanging it for an installed copy. The
 * fixture's key signs both the app folder and the zip around it, and its public half gives the
 * requirement that unpacking and verifying are checked against. A release has to be made before it
 * can be unpacked, and the install tests pass the unpacked folder on to installAppFolder.
 */
#include "platform/linux/app_update_files.h"

#include <gtest/gtest.h>

#include "support/release_fixture.h"

namespace parlune {
namespace {

using namespace testsupport;

class ReleaseFiles : public ::testing::Test {
 protected:
  // A JSON member with a leading comma, so it has to follow another member in the text it is put
  // into.
  std::string keyLine() const {
    return ", \"ParluneUpdatePublicKey\": \"" + encodeReleasePublicKey(key.publicKey()) + "\"";
  }
  // A signed release of `build` as Parlune.app in a zip, with its .sig.
  void makeRelease(const std::string& build, const std::string& zip, const std::string& identifier = id) {
    const std::string src = dir / ("src-" + build);
    makeAppFolder(src + "/Parlune.app", build, identifier, keyLine());
    // Signed before zipping, so that the zip carries the folder's own signature; the .sig comes
    // last because it covers the finished zip. A failed ASSERT here leaves this helper, not the
    // test that called it.
    ASSERT_EQ(signBundleFolder(src + "/Parlune.app", key), "");
    ASSERT_TRUE(writeZip(zip, zipEntriesOf(src + "/Parlune.app", "Parlune.app")));
    writeText(zip + ".sig", *signReleaseArchive(zip, key));
  }
  // Each call unpacks into the same folder and takes the signature from the zip's path plus
  // ".sig".
  AppUpdateUnpacked unpack(const std::string& zip) {
    return unpackAppUpdate(zip, zip + ".sig", dir / "unpacked", requirement(), key.publicKey());
  }
  std::optional<std::string> requirement() const { return appUpdateRequirement(releaseKeyId(key.publicKey())); }
  bool verifies(const std::string& folder, std::int64_t build) const {
    return appFolderVerifies(folder, id, build, *requirement(), key.publicKey());
  }

  // Static because makeRelease uses it as a default argument, which a non-static member cannot be.
  inline static const std::string id = "app.parlune.desktop";
  TempFolder dir;
  ReleaseSecretKey key = generateReleaseKey();
};

TEST_F(ReleaseFiles, ASignedReleaseUnpacksWithItsFacts) {
  makeRelease("8", dir / "r.zip");
  auto result = unpack(dir / "r.zip");
  EXPECT_TRUE(result.archiveSigned);
  EXPECT_EQ(result.facts, (AppUpdateFacts{{"Parlune.app"}, id, "8", true}));
  EXPECT_EQ(result.app, dir / "unpacked/Parlune.app");
  EXPECT_TRUE(verifies(result.app, 8));
  // The signature still holds here; asking for build 9 of a folder with build 8 is enough to fail.
  EXPECT_FALSE(verifies(result.app, 9));
}

TEST_F(ReleaseFiles, NothingIsUnpackedWithoutAValidArchiveSignature) {
  makeRelease("8", dir / "r.zip");
  std::string bytes = readText(dir / "r.zip");
  // Flips one bit and keeps the length, so only the content differs from what was signed.
  bytes[bytes.size() / 2] ^= 1;
  writeText(dir / "flipped.zip", bytes);
  writeText(dir / "flipped.zip.sig", readText(dir / "r.zip.sig"));
  writeText(dir / "other.zip", readText(dir / "r.zip"));
  // The bytes are those of r.zip, but the signature comes from a key the fixture does not know.
  writeText(dir / "other.zip.sig", *signReleaseArchive(dir / "r.zip", generateReleaseKey()));
  writeText(dir / "nosig.zip", readText(dir / "r.zip"));
  for (const char* name : {"flipped.zip", "other.zip", "nosig.zip"}) {
    auto result = unpack(dir / name);
    EXPECT_FALSE(result.archiveSigned) << name;
    // The folder must not even exist, which shows that the signature is checked before anything is
    // written.
    EXPECT_FALSE(fs::exists(dir / "unpacked")) << name;
  }
  // An unsigned running copy verifies nothing.
  auto result = unpackAppUpdate(dir / "r.zip", dir / "r.zip.sig", dir / "unpacked", std::nullopt, key.publicKey());
  EXPECT_FALSE(result.archiveSigned);
}

TEST_F(ReleaseFiles, FactsOfArchivesThatAreNotExactlyParlune) {
  const std::string src = dir / "src";
  makeAppFolder(src + "/Parlune.app", "8", id, keyLine());
  ASSERT_EQ(signBundleFolder(src + "/Parlune.app", key), "");
  auto entries = zipEntriesOf(src + "/Parlune.app", "Parlune.app");
  auto second = entries;
  for (const auto& e : zipEntriesOf(src + "/Parlune.app", "Other.app")) second.push_back(e);
  // Signs each odd archive with the right key, so that it gets past the archive check and its
  // facts come from what is inside.
  auto signedZip = [&](const std::string& name, const std::vector<ZipEntry>& list) {
    ASSERT_TRUE(writeZip(dir / name, list));
    writeText(dir / (name + ".sig"), *signReleaseArchive(dir / name, key));
  };
  signedZip("two.zip", second);
  signedZip("case.zip", zipEntriesOf(src + "/Parlune.app", "parlune.app"));
  signedZip("link.zip", {{"Parlune.app", "", AE_IFLNK, 0777, "x", ""}, {"x/", "", AE_IFDIR, 0755}});
  auto added = entries;
  // Added after the folder was signed: the zip's signature covers this file, the folder's does
  // not.
  added.push_back({"Parlune.app/Contents/bin/added", "x"});
  signedZip("added.zip", added);

  // Parlune.app was written to the zip first, yet Other.app is expected first: the names come back
  // sorted. The next archives unpack to the same folder, and their facts must not show these two
  // apps.
  EXPECT_EQ(unpack(dir / "two.zip").facts.apps, (std::vector<std::string>{"Other.app", "Parlune.app"}));
  EXPECT_EQ(unpack(dir / "case.zip").facts,
            (AppUpdateFacts{{"parlune.app"}, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(unpack(dir / "link.zip").facts, AppUpdateFacts{});
  auto tampered = unpack(dir / "added.zip");
  EXPECT_TRUE(tampered.archiveSigned);
  // The fact is optional, so this holds only for a present false; an absent value would fail.
  EXPECT_EQ(tampered.facts.signed_, false);
}

TEST_F(ReleaseFiles, InstallExchangesAndRemovesThePreviousCopy) {
  const std::string installed = dir / "Applications/Parlune.app";
  makeAppFolder(installed, "7", id, keyLine());
  makeRelease("8", dir / "r.zip");
  auto release = unpack(dir / "r.zip");
  auto outcome = installAppFolder(release.app, installed, [&](const std::string& f) { return verifies(f, 8); });
  EXPECT_EQ(outcome, AppUpdateInstallOutcome::installed);
  EXPECT_EQ(treeSnapshot(installed), treeSnapshot(release.app));
  // symlink_status does not follow links, so even a dangling link left at the staging path would
  // be noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(appFolderStaging(installed))));
  EXPECT_EQ(appFolderStaging(installed), dir / "Applications/.Parlune.app.moving");
}

TEST_F(ReleaseFiles, AFailedInstallLeavesThePreviousCopyByteIdentical) {
  const std::string installed = dir / "Applications/Parlune.app";
  makeAppFolder(installed, "7", id, keyLine());
  // Each attempt below starts from what the one before left, so all are compared with this one
  // snapshot.
  const auto before = treeSnapshot(installed);
  makeRelease("8", dir / "r.zip");
  auto release = unpack(dir / "r.zip");

  // The staged copy does not verify: nothing is exchanged.
  EXPECT_EQ(installAppFolder(release.app, installed, [](const std::string&) { return false; }),
            AppUpdateInstallOutcome::failed);
  EXPECT_EQ(treeSnapshot(installed), before);

  // The staged copy verifies but the installed result does not: the
  // previous copy is exchanged back.
  int calls = 0;
  EXPECT_EQ(installAppFolder(release.app, installed, [&](const std::string&) { return ++calls == 1; }),
            AppUpdateInstallOutcome::failed);
  // One call for the staged copy and one for the installed result; the copy put back is not
  // checked again.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(treeSnapshot(installed), before);
  EXPECT_FALSE(fs::exists(fs::symlink_status(appFolderStaging(installed))));

  // A source that cannot be copied.
  EXPECT_EQ(installAppFolder(dir / "missing.app", installed, [](const std::string&) { return true; }),
            AppUpdateInstallOutcome::failed);
  // The verifier accepted everything this time, so the failure came from the missing source.
  EXPECT_EQ(treeSnapshot(installed), before);
}

TEST_F(ReleaseFiles, TheExactBuildIsRequiredAfterInstalling) {
  // "8 " passes the trimmed archive check but not the exact final one.
  const std::string src = dir / "src";
  makeAppFolder(src + "/Parlune.app", "8 ", id, keyLine());
  ASSERT_EQ(signBundleFolder(src + "/Parlune.app", key), "");
  // The folder is validly signed, so it is the trailing space in the build that makes this fail.
  EXPECT_FALSE(verifies(src + "/Parlune.app", 8));
  EXPECT_EQ(appFolderBuild(src + "/Parlune.app"), "8 ");
  EXPECT_FALSE(appFolderComplete(src + "/Parlune.app", std::string("app.other")));
  // 0644 takes away the execute bits; the check below passes the right identifier, unlike the one
  // above.
  fs::permissions(src + "/Parlune.app/Contents/bin/parlune-desktop", fs::perms(0644));
  EXPECT_FALSE(appFolderComplete(src + "/Parlune.app", id));
}

}  // namespace
}  // namespace parlune
