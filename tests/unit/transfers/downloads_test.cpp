// Downloads on the simulated platform: the save dialog, the private working
// folder, putting the finished file into place, the refusals and alerts, and
// that nothing of a failed or cancelled download stays behind.
#include "transfers/downloads.h"

#include <gtest/gtest.h>

#include "platform/random.h"
#include "platform/sim/sim_platform.h"
#include "platform/sim/sim_transfers.h"

namespace parlune {
namespace {

constexpr const char* reportURL = "http://127.0.0.1:8765/files/report.pdf";

// The simulated engine, dialog and file system are wired to one Downloads object. Each test starts
// a download on web, answers the dialog through panels and then reads files, web.destinations and
// the trace.
class DownloadsTest : public ::testing::Test {
 protected:
  // The folder added with false is the one where no working folder can be made, which the test of
  // refused folders relies on.
  DownloadsTest() {
    files.addFolder("/home");
    files.addFolder("/home/docs");
    files.addFolder("/home/locked", false);
    // Plays the engine writing the finished file. It writes only if the parent folder is in the
    // file system, so a working folder that was never made does not come into being through the
    // write.
    web.write = [this](const std::string& path) {
      if (files.nodes.contains(path.substr(0, path.rfind('/')))) files.addFile(path, "new contents");
    };
  }

  // Entries of the file system under `folder`, the folder itself excluded.
  std::vector<std::string> inside(const std::string& folder) const {
    std::vector<std::string> found;
    // A match at position 0 means the path starts with the prefix. The added slash keeps a
    // neighbour such as "/home/docs2" out of the entries of "/home/docs".
    for (const auto& [path, node] : files.nodes)
      if (path.rfind(folder + "/", 0) == 0) found.push_back(path);
    return found;
  }
  std::vector<TraceEntry> sheets() const { return sim.trace.ofKind("sheet"); }
  // The UUID the next working folder gets.
  std::string nextUUID() const {
    // Draws from a copy, so the real generator does not move on and later hands the same UUID to
    // the working folder. The answer holds only until something else draws from sim.random, hence
    // the calls ahead of the download.
    SimRandom twin = sim.random;
    return randomUUID(twin);
  }

  // Members are built in this order and destroyed in reverse. The simulated parts refer to the
  // loop and trace in sim, and downloads refers to all of them, so sim has to stay first and
  // downloads last.
  SimPlatform sim;
  SimDownloads web{sim.loop, sim.trace};
  SimSavePanels panels{sim.loop, sim.trace};
  SimDownloadFiles files{sim.trace};
  Downloads downloads{{web, panels, files, sim.window, sim.random}, DesktopService()};
};

TEST_F(DownloadsTest, AsksWithTheSafeNameWritesPrivatelyAndPutsTheFileInPlace) {
  const std::string folder = "/home/docs/.parlune-" + nextUUID();
  const DownloadID id = web.start("../../report.pdf", Url::parse(reportURL));
  ASSERT_EQ(panels.shown.size(), 1u);
  EXPECT_EQ(panels.shown[0].title, "Save your Parlune file");
  EXPECT_EQ(panels.shown[0].name, "report.pdf");
  // A missing entry means no answer yet; an entry holding nullopt, as in the tests below, means
  // the download was refused.
  EXPECT_FALSE(web.destinations.contains(id)) << "the download waits for the dialog";

  ASSERT_TRUE(panels.choose("/home/docs/mine.pdf"));
  // The engine is given the working file, not the path the user chose, so "mine.pdf" does not
  // appear before the download has finished.
  ASSERT_EQ(web.destinations.at(id), folder + "/parlune.download");
  EXPECT_EQ(files.nodes.at(folder).mode, 0700u);
  EXPECT_TRUE(downloads.downloadFiles().contains(id));

  web.finish(id);
  ASSERT_TRUE(files.exists("/home/docs/mine.pdf"));
  EXPECT_EQ(files.nodes.at("/home/docs/mine.pdf").mode, 0600u);
  EXPECT_EQ(files.nodes.at("/home/docs/mine.pdf").contents, "new contents");
  EXPECT_FALSE(files.exists(folder));
  EXPECT_TRUE(downloads.downloads().empty());
  EXPECT_TRUE(downloads.downloadFiles().empty());
  EXPECT_TRUE(sheets().empty());
}

TEST_F(DownloadsTest, AnExistingFileIsReplacedOnlyOnceTheDownloadIsComplete) {
  // The old mode 0640 differs from the 0600 expected at the end, which shows that the replaced
  // file's mode is not carried over.
  files.addFile("/home/docs/mine.pdf", "old contents", 0640);
  const DownloadID id = web.start("report.pdf", Url::parse(reportURL));
  panels.choose("/home/docs/mine.pdf");
  // The dialog has been answered but the download is still running, so the old file must be
  // untouched here.
  EXPECT_EQ(files.nodes.at("/home/docs/mine.pdf").contents, "old contents");
  web.finish(id);
  EXPECT_EQ(files.nodes.at("/home/docs/mine.pdf").contents, "new contents");
  EXPECT_EQ(files.nodes.at("/home/docs/mine.pdf").mode, 0600u);
  EXPECT_EQ(sim.trace.ofKind("replaceFile").size(), 1u);
  EXPECT_TRUE(inside("/home/docs") == std::vector<std::string>{"/home/docs/mine.pdf"});
}

TEST_F(DownloadsTest, AFailedDownloadLeavesTheOldFileAndNothingElse) {
  files.addFile("/home/docs/mine.pdf", "old contents");
  const DownloadID id = web.start("report.pdf", Url::parse(reportURL));
  panels.choose("/home/docs/mine.pdf");
  // Puts a partial file into the working folder, so the cleanup has to remove a folder that is not
  // empty.
  files.addFile(*web.destinations.at(id), "half");  // what the engine wrote so far
  web.fail(id, 499);
  EXPECT_EQ(files.nodes.at("/home/docs/mine.pdf").contents, "old contents");
  EXPECT_TRUE(inside("/home/docs") == std::vector<std::string>{"/home/docs/mine.pdf"});
  ASSERT_EQ(sheets().size(), 1u);
  EXPECT_EQ(sheets()[0].fields["message"], "The file could not be saved");
  EXPECT_EQ(sheets()[0].fields["detail"], "Try downloading it again. Nothing in Parlune was changed.");
  EXPECT_TRUE(downloads.downloads().empty());
}

TEST_F(DownloadsTest, AFileThatCannotBePutInPlaceIsRemovedAndTheUserTold) {
  // The order of the two passes matters: clearing web.write lasts for the rest of the test, so the
  // placement case, which needs a written file, has to come first. The second pass also starts in
  // the folder the first one must have left empty.
  for (const bool permissionsFail : {false, true}) {
    SCOPED_TRACE(permissionsFail ? "permissions" : "placement");
    // Sheets are counted from the trace, so the alert of the pass before has to be cleared for the
    // count of one to hold.
    sim.trace.clear();
    const DownloadID id = web.start("report.pdf", Url::parse(reportURL));
    panels.choose("/home/docs/mine.pdf");
    if (permissionsFail) {
      web.write = nullptr;  // the engine reports a file that is not there
    } else {
      files.failNextPlacement = true;
    }
    web.finish(id);
    EXPECT_TRUE(inside("/home/docs").empty());
    ASSERT_EQ(sheets().size(), 1u);
    EXPECT_EQ(sheets()[0].fields["detail"],
              "Choose another location and download it again. Nothing in Parlune was changed.");
  }
}

TEST_F(DownloadsTest, CancellingTheDialogCancelsTheDownloadWithoutAnAlert) {
  const DownloadID id = web.start("report.pdf", Url::parse(reportURL));
  // No path stands for a cancelled dialog. The download is then answered with an empty
  // destination, which makes the engine cancel it.
  panels.choose(std::nullopt);
  ASSERT_TRUE(web.destinations.contains(id));
  EXPECT_FALSE(web.destinations.at(id));
  // The cancellation comes back through the loop as a failure, so without draining it the check
  // for a missing alert would prove nothing.
  sim.loop.drain();  // the engine reports the cancellation
  EXPECT_EQ(sim.trace.ofKind("downloadFailed").size(), 1u);
  EXPECT_TRUE(sheets().empty());
  EXPECT_TRUE(downloads.downloads().empty());
  EXPECT_TRUE(inside("/home").size() == 2u);  // the two folders only
}

TEST_F(DownloadsTest, AFolderThatCannotBePreparedIsRefusedWithItsOwnAlert) {
  // The first folder exists but takes no new entries; the second was never added. Both end in the
  // same refusal.
  for (const char* path : {"/home/locked/mine.pdf", "/home/missing/mine.pdf"}) {
    SCOPED_TRACE(path);
    sim.trace.clear();
    const DownloadID id = web.start("report.pdf", Url::parse(reportURL));
    panels.choose(path);
    ASSERT_TRUE(web.destinations.contains(id));
    EXPECT_FALSE(web.destinations.at(id));
    sim.loop.drain();
    ASSERT_EQ(sheets().size(), 1u) << "only the folder alert, not a second one for the cancellation";
    EXPECT_EQ(sheets()[0].fields["message"], "The file could not be saved");
    EXPECT_EQ(sheets()[0].fields["detail"], "Choose a folder where you can save files.");
  }
  EXPECT_TRUE(inside("/home/locked").empty());
}

TEST_F(DownloadsTest, AWorkingFolderNeverTakesThePlaceOfSomethingThere) {
  // A symbolic link (or anything) where the working folder would go.
  SimDownloadFiles::Node link;
  link.link = true;
  // The name has to be worked out beforehand so that the link sits exactly where the working
  // folder would go.
  const std::string folder = "/home/docs/.parlune-" + nextUUID();
  files.nodes[folder] = link;
  const DownloadID id = web.start("report.pdf", Url::parse(reportURL));
  panels.choose("/home/docs/mine.pdf");
  EXPECT_FALSE(web.destinations.at(id));
  // The link is still there, so it was neither replaced nor removed in the cleanup after the
  // refusal.
  EXPECT_TRUE(files.nodes.at(folder).link);
  EXPECT_EQ(sheets().size(), 1u);
}

TEST_F(DownloadsTest, AFileFromOutsideTheServiceIsCancelledUnaskedAndSilently) {
  // The first URL differs from the service only in its host name. The third argument to start is
  // an allowed address in each case, and it does not make up for a bad or unknown source.
  for (const char* url : {"http://localhost:8765/files/report.pdf", "https://elsewhere.example/x.pdf"}) {
    SCOPED_TRACE(url);
    const DownloadID id = web.start("report.pdf", Url::parse(url), Url::parse(reportURL));
    EXPECT_TRUE(panels.shown.empty());
    ASSERT_TRUE(web.destinations.contains(id));
    EXPECT_FALSE(web.destinations.at(id));
  }
  const DownloadID unknown = web.start("report.pdf", std::nullopt, Url::parse(reportURL));
  EXPECT_FALSE(web.destinations.at(unknown));
  sim.loop.drain();
  EXPECT_TRUE(panels.shown.empty());
  EXPECT_TRUE(sheets().empty());
  EXPECT_TRUE(downloads.downloads().empty());
}

TEST_F(DownloadsTest, ADownloadThatEndsWhileTheDialogIsOpenGetsNoFolder) {
  const DownloadID id = web.start("report.pdf", Url::parse(reportURL));
  // The failure arrives before the dialog is answered, so the choice that follows belongs to a
  // download that is already over and must create nothing. One alert in total remains.
  web.fail(id, 499);
  panels.choose("/home/docs/mine.pdf");
  EXPECT_TRUE(inside("/home/docs").empty());
  EXPECT_TRUE(downloads.downloadFiles().empty());
  EXPECT_EQ(sheets().size(), 1u);
}

TEST_F(DownloadsTest, TwoDownloadsAtOnceKeepTheirOwnPlaces) {
  panels.answer = std::nullopt;
  const DownloadID a = web.start("a.txt", Url::parse("http://127.0.0.1:8765/files/a.txt"));
  const DownloadID b = web.start("b.txt", Url::parse("blob:http://127.0.0.1:8765/0b7c"));
  panels.choose("/home/docs/a.txt");
  panels.choose("/home/docs/b.txt");
  // Both files go to the same folder, so only the UUID keeps the two working folders apart.
  ASSERT_NE(web.destinations.at(a), web.destinations.at(b));
  // Finishing in the opposite order to the starts shows that each ending is matched to its
  // download by id.
  web.finish(b);
  web.finish(a);
  EXPECT_TRUE(files.exists("/home/docs/a.txt"));
  EXPECT_TRUE(files.exists("/home/docs/b.txt"));
  // Two entries are the two files alone, so both working folders are gone.
  EXPECT_EQ(inside("/home/docs").size(), 2u);
}

}  // namespace
}  // namespace parlune
