/*
 * Writes zips entry by entry and unpacks them with unpackReleaseArchive, which returns an empty
 * string on success and a non-empty one on refusal. The tests create the output folder before each
 * call. They compare an unpacked tree with its source, then try entries that must be refused, the
 * limits and damaged input.
 */
#include "platform/linux/release_archive.h"

#include <gtest/gtest.h>

#include "support/release_fixture.h"

namespace parlune {
namespace {

using namespace testsupport;

TEST(UnpackReleaseArchive, KeepsFoldersModesAndLinks) {
  TempFolder dir;
  makeAppFolder(dir / "src/Parlune.app", "7");
  ASSERT_TRUE(writeZip(dir / "a.zip", zipEntriesOf(dir / "src/Parlune.app", "Parlune.app")));
  fs::create_directory(dir / "out");
  ASSERT_EQ(unpackReleaseArchive(dir / "a.zip", dir / "out"), "");
  EXPECT_EQ(treeSnapshot(dir / "out/Parlune.app"), treeSnapshot(dir / "src/Parlune.app"));
}

TEST(UnpackReleaseArchive, RefusesWhatCouldLeaveTheFolder) {
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
  };
  const std::string outside = fs::temp_directory_path() / "parlune-unpack-outside";
  // The climbing link sits in Parlune.app, so its first ".." is the output folder and its second
  // is above it. In the write through a link, "Parlune.app/in/../.." read as text is just the
  // output folder, but "in" leads back to Parlune.app, so following it ends one folder higher.
  const Case cases[] = {
      {"an absolute path", {{outside, "x"}}},
      {"a climbing path", {{"Parlune.app/../../parlune-unpack-outside", "x"}}},
      {"a dot component", {{"Parlune.app/./x", "x"}}},
      {"a link to /", {{"Parlune.app/root", "", AE_IFLNK, 0777, "/", ""}}},
      {"a climbing link", {{"Parlune.app/up", "", AE_IFLNK, 0777, "../..", ""}}},
      {"a write through a link",
       {{"Parlune.app/", "", AE_IFDIR, 0755},
        {"Parlune.app/in", "", AE_IFLNK, 0777, ".", ""},
        {"Parlune.app/in/../../parlune-unpack-outside", "x"}}},
      {"a device", {{"Parlune.app/dev", "", AE_IFCHR, 0644}}},
      {"a name that is not UTF-8", {{"Parlune.app/bad\xff", "x"}}},
      {"a control character", {{"Parlune.app/a\tb", "x"}}},
      {"an entry written twice", {{"Parlune.app/x", "one"}, {"Parlune.app/x", "two"}}},
  };
  for (const auto& c : cases) {
    TempFolder dir;
    ASSERT_TRUE(writeZip(dir / "a.zip", c.entries)) << c.what;
    fs::create_directory(dir / "out");
    EXPECT_NE(unpackReleaseArchive(dir / "a.zip", dir / "out"), "") << c.what;
    EXPECT_FALSE(fs::exists(fs::symlink_status(outside))) << c.what;
    // A failed EXPECT does not end the loop, so a file left by one case is removed before it can
    // fail the next.
    fs::remove(outside);
  }
}

TEST(UnpackReleaseArchive, NeverMakesAPipe) {
  TempFolder dir;
  ASSERT_TRUE(writeZip(dir / "p.zip", {{"Parlune.app/pipe", "", AE_IFIFO, 0644}}));
  fs::create_directory(dir / "out");
  // The result is ignored on purpose: refusing the archive and skipping the entry are both fine,
  // as long as no pipe appears. A missing path is not a pipe either.
  unpackReleaseArchive(dir / "p.zip", dir / "out");
  EXPECT_FALSE(fs::is_fifo(fs::symlink_status(dir / "out/Parlune.app/pipe")));
}

TEST(UnpackReleaseArchive, StopsAtTheEntryAndByteLimits) {
  TempFolder dir;
  std::vector<ZipEntry> many;
  for (int i = 0; i < 11; ++i) many.push_back({"Parlune.app/f" + std::to_string(i), "x"});
  ASSERT_TRUE(writeZip(dir / "many.zip", many));
  ASSERT_TRUE(writeZip(dir / "big.zip", {{"Parlune.app/big", std::string(1 << 20, '0')}}));
  // At most 10 entries and 524288 bytes: many.zip has 11 entries, and big.zip holds 1048576 bytes
  // in one.
  const ReleaseArchiveLimits limits{10, 1 << 19};
  fs::create_directory(dir / "a");
  fs::create_directory(dir / "b");
  EXPECT_NE(unpackReleaseArchive(dir / "many.zip", dir / "a", limits), "");
  EXPECT_NE(unpackReleaseArchive(dir / "big.zip", dir / "b", limits), "");
  fs::create_directory(dir / "c");
  // The limit is inclusive: exactly 1 << 20 bytes still unpack when that is the limit.
  EXPECT_EQ(unpackReleaseArchive(dir / "big.zip", dir / "c", ReleaseArchiveLimits{10, 1 << 20}), "");
}

TEST(UnpackReleaseArchive, RefusesDamagedArchives) {
  TempFolder dir;
  // Starts with the marker of a zip entry but has no valid archive behind it.
  writeText(dir / "not.zip", "PK\x03\x04 not really");
  fs::create_directory(dir / "out");
  EXPECT_NE(unpackReleaseArchive(dir / "not.zip", dir / "out"), "");
  EXPECT_NE(unpackReleaseArchive(dir / "missing.zip", dir / "out"), "");
}

}  // namespace
}  // namespace parlune
