// Moving the running copy into the Applications folder over the simulated
// files, copies, file manager and administrator helper: what ends up on disk,
// what is logged, and that every failure leaves both copies as they were.
#include "install/app_mover.h"

#include <gtest/gtest.h>

#include "nudge/meeting_settings.h"
#include "platform/sim/sim_installation.h"
#include "platform/sim/sim_platform.h"

namespace parlune {
namespace {

constexpr const char* appID = "app.parlune.desktop";
const std::string source = "/home/user/Downloads/Parlune.app";
const std::string destination = "/home/user/Applications/Parlune.app";
// Errors are injected and leftovers looked for under this path, so it must equal what
// appMoveStaging gives for destination.
const std::string staging = "/home/user/Applications/.Parlune.app.moving";

// A simulated platform with the app running from Downloads, and an AppMover wired to it. Tests
// arrange files, running copies and errors through the references, then read the outcome from the
// simulated disk and the trace.
struct Rig {
  // This identifier is what complete compares a copy against.
  Rig() : sim(SimPlatform::defaultStart, Json{{"CFBundleIdentifier", appID}}) {
    files.running = source;
    files.addApp(source, appID);
    // Marks everything below /home/user as known to be writable, without which a successful move
    // would leave the source in place.
    files.readOnly["/home/user"] = false;
    // Set beforehand so that a test can see a successful move clear it and a failed one leave it
    // alone.
    sim.preferences.setBool(true, MeetingKey::menuBarIntroShown);
    // Drops the events caused by this setup, so the checks on logs and kinds see only what the
    // mover does.
    sim.trace.clear();
  }

  std::vector<std::string> logs() const {
    std::vector<std::string> out;
    for (const auto& e : sim.trace.ofKind("log")) out.push_back(e.fields["message"].get<std::string>());
    return out;
  }
  // Collects one text field from each event of a kind, in trace order, so comparing the whole
  // vector checks both the count and the sequence.
  std::vector<std::string> kinds(const std::string& kind, const std::string& field) const {
    std::vector<std::string> out;
    for (const auto& e : sim.trace.ofKind(kind)) out.push_back(e.fields[field].get<std::string>());
    return out;
  }
  // Gives no value both for a path without a bundle and for a bundle without an identifier.
  std::optional<std::string> idAt(const std::string& path) const {
    auto facts = files.readBundle(path);
    return facts ? facts->identifier : std::nullopt;
  }

  // Must stay the first member: the references and the mover below bind to parts of it, and
  // members are initialised in order of declaration.
  SimPlatform sim;
  SimAppFiles& files = sim.appFiles;
  SimAppCopies& copies = sim.appCopies;
  SimFileManager& fileManager = sim.fileManager;
  SimAdminHelper& admin = sim.adminHelper;
  // The quit callback captures this and the mover is given parts of this Rig, so a copied Rig
  // would still act on the first one.
  AppMover mover{
      {files, copies, fileManager, admin, sim.alerts, [this] { sim.app.terminate(); }, sim.preferences, sim.bundle}};
};

TEST(AppMover, MovesThroughStagingTrashesTheSourceAndRelaunches) {
  Rig t;
  EXPECT_EQ(t.mover.move(destination, false), AppMoveOutcome::moved);
  EXPECT_TRUE(t.mover.complete(destination));
  EXPECT_FALSE(t.files.exists(staging));
  EXPECT_FALSE(t.files.exists(source));
  // The copy is made to the staging path alone; the destination is filled by renaming, so a
  // half-written copy never stands there.
  EXPECT_EQ(t.kinds("fileCopy", "to"), std::vector<std::string>{staging});
  EXPECT_EQ(t.kinds("fileTrash", "path"), std::vector<std::string>{source});
  EXPECT_FALSE(t.sim.preferences.boolForKey(MeetingKey::menuBarIntroShown));
  EXPECT_EQ(t.logs(), std::vector<std::string>{"Moved to Applications; reopening from there"});
  // Stops the test before started[0] is read from an empty list.
  ASSERT_EQ(t.copies.started.size(), 1u);
  EXPECT_EQ(t.copies.started[0].program, "/bin/sh");
  // The command waits for process 4242 to end and then starts the program inside the moved copy,
  // not the one in Downloads.
  EXPECT_EQ(t.copies.started[0].arguments, relaunchArguments(4242, destination + "/Contents/bin/parlune-desktop"));
  EXPECT_TRUE(t.sim.app.terminated);
}

TEST(AppMover, ReplacingPutsTheOldCopyInTheTrashAfterItQuit) {
  Rig t;
  t.files.addApp(destination, appID);
  // Running programs are keyed by process id. Only 77 runs from inside the destination, so only it
  // is asked to quit; 78 is left alone.
  t.copies.running[77] = destination + "/Contents/bin/parlune-desktop";
  t.copies.running[78] = "/usr/bin/other";
  t.copies.quitWhenAsked.insert(77);
  EXPECT_EQ(t.mover.move(destination, true), AppMoveOutcome::moved);
  EXPECT_EQ(t.sim.trace.ofKind("copyAskedToQuit").size(), 1u);
  // The old copy goes to the trash before the source does. The order matters, since the source is
  // still needed until the new copy is in place.
  EXPECT_EQ(t.kinds("fileTrash", "path"), (std::vector<std::string>{destination, source}));
  EXPECT_TRUE(t.mover.complete(destination));
}

TEST(AppMover, AnInstalledCopyThatDoesNotQuitStopsTheMoveWithNothingChanged) {
  Rig t;
  t.files.addApp(destination, appID);
  // Process 77 is not listed in quitWhenAsked, so the wait runs out.
  t.copies.running[77] = destination + "/Contents/bin/parlune-desktop";
  const auto before = t.files.files.size();
  EXPECT_EQ(t.mover.move(destination, true), AppMoveOutcome::otherCopyRunning);
  ASSERT_EQ(t.sim.trace.ofKind("copyWait").size(), 1u);
  // One wait of five seconds is the limit, and it comes before any copying, so giving up leaves
  // nothing to undo.
  EXPECT_EQ(t.sim.trace.ofKind("copyWait")[0].fields["seconds"], 5.0);
  EXPECT_EQ(t.files.files.size(), before);
  EXPECT_TRUE(t.sim.trace.ofKind("fileCopy").empty());
  EXPECT_EQ(t.logs(), std::vector<std::string>{"Move to Applications: the installed copy did not quit"});
  EXPECT_FALSE(t.sim.app.terminated);
}

TEST(AppMover, NoWriteAccessAsksTheAdministrator) {
  Rig t;
  // A permission error is the one kind that leads to the administrator; AppFileError::other ends
  // in failure without asking, as the cases in the next test show.
  t.files.copyErrors[staging] = AppFileError::noPermission;
  EXPECT_EQ(t.mover.move(destination, false), AppMoveOutcome::moved);
  EXPECT_EQ(t.kinds("adminMove", "destination"), std::vector<std::string>{destination});
  EXPECT_EQ(t.logs(), (std::vector<std::string>{"Move to Applications: no write access, asking for an administrator",
                                                "Moved to Applications; reopening from there"}));
}

TEST(AppMover, FailuresLeaveBothCopiesAsTheyWere) {
  struct Case {
    std::string name;
    std::function<void(Rig&)> arrange;
    bool adminAsked;
  };
  // Each row breaks a different step. Permission errors bring in the administrator, who is then
  // unavailable or declines; other errors and failed checks do not. A failure after the old copy
  // has been set aside also requires putting it back.
  const std::vector<Case> cases = {
      {"no helper or pkexec",
       [](Rig& t) {
         t.files.copyErrors[staging] = AppFileError::noPermission;
         t.admin.available = false;
       },
       true},
      {"administrator declines",
       [](Rig& t) {
         // Here the staged copy succeeds and permission is refused only at setting the old copy
         // aside, which must lead to the administrator as well.
         t.files.trashErrors[destination] = AppFileError::noPermission;
         t.admin.confirms = false;
       },
       true},
      {"copy fails", [](Rig& t) { t.files.copyErrors[staging] = AppFileError::other; }, false},
      {"rename into place fails", [](Rig& t) { t.files.moveErrors[destination] = AppFileError::other; }, false},
      {"the copy in place does not verify", [](Rig& t) { t.files.breakOnMove.insert(destination); }, false},
      {"the staged copy does not verify",
       [](Rig& t) { t.files.files[source + "/Contents/bin/parlune-desktop"].executable = false; }, false},
  };
  for (const auto& c : cases) {
    Rig t;
    // The old copy has a program name of its own, so the check below can tell it from a new copy
    // at the same path.
    t.files.addApp(destination, appID, "Contents/bin/old-program");
    c.arrange(t);
    // Taken before the move, because the last row starts with a source that cannot run; the test
    // asks for no change, not for true.
    const bool sourceRuns = t.files.isExecutable(source + "/Contents/bin/parlune-desktop");
    EXPECT_EQ(t.mover.move(destination, true), AppMoveOutcome::failed) << c.name;
    EXPECT_EQ(t.idAt(source), std::optional<std::string>(appID)) << c.name;
    EXPECT_EQ(t.files.isExecutable(source + "/Contents/bin/parlune-desktop"), sourceRuns) << c.name;
    EXPECT_TRUE(t.files.isExecutable(destination + "/Contents/bin/old-program")) << c.name;
    EXPECT_FALSE(t.files.exists(staging)) << c.name;
    EXPECT_EQ(!t.sim.trace.ofKind("adminMove").empty(), c.adminAsked) << c.name;
    EXPECT_EQ(t.logs().back(), "Move to Applications failed") << c.name;
    EXPECT_EQ(t.sim.trace.ofKind("log").back().fields["level"], "error") << c.name;
    EXPECT_TRUE(t.sim.preferences.boolForKey(MeetingKey::menuBarIntroShown)) << c.name;
    EXPECT_TRUE(t.copies.started.empty()) << c.name;
    EXPECT_FALSE(t.sim.app.terminated) << c.name;
  }
}

TEST(AppMover, TheSourceStaysWhenItsVolumeIsNotKnownToBeWritable) {
  // An empty optional stands for a volume the system knows nothing about. The move still counts as
  // successful in both rounds; only the trashing is skipped.
  for (const std::optional<bool> readOnly : {std::optional<bool>(true), std::optional<bool>()}) {
    Rig t;
    // Removes the writable entry made by Rig, which would otherwise also cover Downloads.
    t.files.readOnly.clear();
    if (readOnly) t.files.readOnly["/home/user/Downloads"] = *readOnly;
    EXPECT_EQ(t.mover.move(destination, false), AppMoveOutcome::moved);
    EXPECT_TRUE(t.files.exists(source));
  }
}

TEST(AppMover, RelaunchStartsTheProgramDirectlyWhenTheShellCannotStart) {
  Rig t;
  t.files.addApp(destination, appID, "Contents/bin/renamed");
  // Both attempts are recorded in order: the shell first, then the program itself. The program's
  // name comes from the bundle, here "renamed", and not from a fixed path.
  t.copies.startFails = true;
  t.mover.relaunch(destination);
  EXPECT_EQ(t.kinds("startDetached", "program"),
            (std::vector<std::string>{"/bin/sh", destination + "/Contents/bin/renamed"}));
  EXPECT_TRUE(t.sim.app.terminated);
}

TEST(AppMover, ACompleteCopyHasThisIdentifierAndAnExecutableProgram) {
  Rig t;
  t.files.addApp("/a/Same.app", appID);
  t.files.addApp("/a/Other.app", "com.example.other");
  t.files.addApp("/a/NoId.app", std::nullopt);
  t.files.addApp("/a/Broken.app", appID);
  t.files.files["/a/Broken.app/Contents/bin/parlune-desktop"].executable = false;
  t.files.addApp("/a/NoProgram.app", appID);
  // Leaves the identifier right but names no program, so the identifier alone does not make a copy
  // complete.
  t.files.files["/a/NoProgram.app"].program.reset();
  EXPECT_TRUE(t.mover.complete("/a/Same.app"));
  EXPECT_FALSE(t.mover.complete("/a/Other.app"));
  EXPECT_FALSE(t.mover.complete("/a/NoId.app"));
  EXPECT_FALSE(t.mover.complete("/a/Broken.app"));
  EXPECT_FALSE(t.mover.complete("/a/NoProgram.app"));
  EXPECT_FALSE(t.mover.complete("/a/Missing.app"));

  // This platform has no bundle identifier. Identifiers are compared as optionals, so a copy
  // without one then matches and a copy with one does not.
  SimPlatform anonymous;
  AppMover noIdentifier{
      {t.files, t.copies, t.fileManager, t.admin, anonymous.alerts, [] {}, anonymous.preferences, anonymous.bundle}};
  EXPECT_TRUE(noIdentifier.complete("/a/NoId.app"));
  EXPECT_FALSE(noIdentifier.complete("/a/Same.app"));
}

TEST(AppMover, ThePlanLooksAtWhatIsInApplications) {
  Rig t;
  const auto https = Url::parse("https://parlune.example");
  EXPECT_EQ(t.mover.plan(https), AppMovePlan::move(destination, false));
  t.files.addApp(destination, appID);
  EXPECT_EQ(t.mover.plan(https), AppMovePlan::move(destination, true));
  // The same path now holds a different app, so the plan changes from replacing it to showing the
  // running copy.
  t.files.files[destination].identifier = "com.example.other";
  EXPECT_EQ(t.mover.plan(https), AppMovePlan::finder(source));
  // A plain file is something in the way, not an empty place, so it must not be overwritten.
  t.files.files[destination] = SimFile{};  // a plain file
  EXPECT_EQ(t.mover.plan(https), AppMovePlan::finder(source));
  t.files.running.reset();  // not run from an application folder
  EXPECT_EQ(t.mover.plan(https), AppMovePlan::none());
}

// With a path it both reveals the copy and opens Applications; without one it only opens the
// folder. That makes one reveal and two opens.
TEST(AppMover, ShowInFinderRevealsTheCopyAndOpensApplications) {
  Rig t;
  t.mover.showInFinder(source);
  t.mover.showInFinder(std::nullopt);
  EXPECT_EQ(t.kinds("fileManagerReveal", "path"), std::vector<std::string>{source});
  EXPECT_EQ(t.kinds("fileManagerOpenFolder", "path"),
            (std::vector<std::string>{"/home/user/Applications", "/home/user/Applications"}));
}

}  // namespace
}  // namespace parlune
