// The pure rules of downloads: the save dialog's first name, where a
// download may come from, and where it is written while it runs.
#include "transfers/download_rules.h"

#include <gtest/gtest.h>

namespace parlune {
namespace {

// In the table a usable last component is kept whole, and any other becomes "download" plus its
// extension if that is plain. So "../x" gives "x", while the tab in "tab\there.csv" leaves only
// "download.csv". The limit is counted in bytes: 251 letters plus ".pdf" make 255 and stay, 256
// letters make 260 and do not. An extension of 17 letters is dropped as well.
TEST(DownloadPanelName, KeepsTheLastComponentAndFallsBackForNamesThatCannotBeUsed) {
  const struct {
    // The NUL case passes its length, 12, because a std::string made from the bare literal would
    // end after "bad".
    std::string suggested;
    std::string name;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"../x", "x"},
      {"/etc/passwd", "passwd"},
      {"a/b/notes 2027.txt", "notes 2027.txt"},
      {"Übung – Woche 3.wav", "Übung – Woche 3.wav"},
      {"", "download"},
      {".", "download"},
      {"..", "download"},
      {"folder/", "download"},
      {"x/..", "download"},
      {std::string("bad\0name.pdf", 12), "download.pdf"},
      {"tab\there.csv", "download.csv"},
      {"bell\x07", "download"},
      {"del\x7f.txt", "download.txt"},
      {"c1\xc2\x85.txt", "download.txt"},      // NEXT LINE, a C1 control
      {"broken\xff\xfe.txt", "download.txt"},  // not UTF-8
      {"over\xc0\xaf.txt", "download.txt"},    // an overlong "/"
      {std::string(256, 'a') + ".pdf", "download.pdf"},
      {std::string(251, 'a') + ".pdf", std::string(251, 'a') + ".pdf"},  // 255 bytes: fits
      {"evil\n.ex e", "download"},                                       // no plain extension to keep
      {"evil\n." + std::string(17, 'x'), "download"},
      {"\x01.bashrc", "download.bashrc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(downloadPanelName(c.suggested), c.name) << c.suggested;
  }
}

// Scheme, host and port must each match, so localhost is refused though it commonly names the same
// machine. A blob URL is judged by the address inside it, one level deep.
TEST(DownloadSource, OnlyTheServiceOriginAndItsOwnBlobsAreAllowed) {
  const DesktopService local;  // http://127.0.0.1:8765
  const struct {
    std::string url;
    bool allowed;
  } cases[] = {
      {"http://127.0.0.1:8765/files/report.pdf", true},
      {"blob:http://127.0.0.1:8765/4f1c3a52-6a3e-4a5e-9d35-0c1f3e5b2a11", true},
      {"http://localhost:8765/files/report.pdf", false},  // another host
      {"http://127.0.0.1:8766/files/report.pdf", false},
      {"https://127.0.0.1:8765/files/report.pdf", false},
      {"http://user@127.0.0.1:8765/files/report.pdf", false},
      {"blob:https://elsewhere.example/4f1c3a52", false},
      {"blob:blob:http://127.0.0.1:8765/x", false},
      {"data:text/plain,hello", false},
      {"file:///etc/passwd", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(downloadSourceAllowed(local, Url::parse(c.url)), c.allowed) << c.url;
  }
  EXPECT_FALSE(downloadSourceAllowed(local, std::nullopt));
  // A service made from text that is no URL refuses this source too, so it does not fall back to
  // the default origin.
  EXPECT_FALSE(downloadSourceAllowed(DesktopService(std::string("not a url")), Url::parse("http://127.0.0.1:8765/")));
}

TEST(DownloadPlace, IsAPrivateFolderBesideTheDestination) {
  const auto place = downloadPlace("/home/u/Documents/report.pdf", "1b4e28ba-2fa1-11d2-883f-0016d3cca427");
  ASSERT_TRUE(place);
  EXPECT_EQ(place->folder, "/home/u/Documents/.parlune-1b4e28ba-2fa1-11d2-883f-0016d3cca427");
  EXPECT_EQ(place->temporary, place->folder + "/parlune.download");
  EXPECT_EQ(place->destination, "/home/u/Documents/report.pdf");
  // With the root as parent, the folder name must not start with two slashes.
  EXPECT_EQ(downloadPlace("/report.pdf", "u")->folder, "/.parlune-u");
  for (const char* bad : {"", "report.pdf", "/home/u/", "/home/u/..", "/home/u/."}) {
    EXPECT_FALSE(downloadPlace(bad, "u")) << bad;
  }
  // The id becomes part of a path, so one holding a slash could lead out of the destination's
  // folder.
  EXPECT_FALSE(downloadPlace("/home/u/x", "../u"));
}

}  // namespace
}  // namespace parlune
