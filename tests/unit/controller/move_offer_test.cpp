// The move offer on its own: a recording in progress stops it before and
// after the question, and each plan leads where it should.
#include "main/move_offer.h"

#include <gtest/gtest.h>

#include "platform/sim/sim_platform.h"

namespace parlune {
namespace {

// Stands in for the application: a test sets `busy` by hand, and termination is only counted, so
// the test can go on checking after the offer has closed the application.
struct FakeHost : MoveOfferHost {
  bool busy = false;
  int terminated = 0;
  bool moveBusy() const override { return busy; }
  void terminateApplication() override { ++terminated; }
};

// `offer` must stay the last member, because its initializer uses `sim` and `host` and members are
// built in declaration order. The lambda keeps `this`, so a copied rig would still terminate the
// first rig's host.
struct OfferRig {
  OfferRig() : sim(SimPlatform::defaultStart, Json{{"CFBundleIdentifier", "app.parlune.desktop"}}) {
    sim.appFiles.running = "/home/user/Downloads/Parlune.app";
    sim.appFiles.addApp("/home/user/Downloads/Parlune.app", "app.parlune.desktop");
  }
  // Reads the trace, so alerts that were already answered still count, in the order shown.
  std::vector<std::string> alerts() const {
    std::vector<std::string> out;
    for (const auto& e : sim.trace.ofKind("alert")) out.push_back(e.fields["message"]);
    return out;
  }
  SimPlatform sim;
  FakeHost host;
  MoveOffer offer{AppMoverServices{sim.appFiles, sim.appCopies, sim.fileManager, sim.adminHelper, sim.alerts,
                                   [this] { host.terminateApplication(); }, sim.preferences, sim.bundle},
                  sim.loop, sim.preferences, Url::parse("https://parlune.example"), host};
};

TEST(MoveOffer, ARecordingStopsTheMoveBeforeAndAfterTheQuestion) {
  OfferRig before;
  before.host.busy = true;
  before.offer.moveToApplications();
  EXPECT_EQ(before.alerts(), std::vector<std::string>{"Finish your recording first, then move Parlune."});

  OfferRig after;
  after.offer.moveToApplications();
  after.host.busy = true;  // a recording started while the question was open
  after.sim.alerts.answer(0);
  EXPECT_EQ(after.alerts(), (std::vector<std::string>{"Move Parlune to Applications?",
                                                      "Finish your recording first, then move Parlune."}));
  // The question was answered with the move button, so an empty copy trace shows that the second
  // busy check comes before any file is touched.
  EXPECT_TRUE(after.sim.trace.ofKind("fileCopy").empty());
}

TEST(MoveOffer, TheFinderPlanShowsTheCopyAndCloses) {
  OfferRig r;
  r.offer.offerMove(AppMovePlan::finder("/media/usb/Parlune.app"));
  r.sim.alerts.answer(0);
  ASSERT_EQ(r.sim.trace.ofKind("fileManagerReveal").size(), 1u);
  EXPECT_EQ(r.sim.trace.ofKind("fileManagerReveal")[0].fields["path"], "/media/usb/Parlune.app");
  EXPECT_EQ(r.host.terminated, 1);
}

TEST(MoveOffer, DecliningChangesNothing) {
  OfferRig r;
  // Without a path there is no copy to reveal, and the message asks the user to find it instead.
  r.offer.offerMove(AppMovePlan::finder(std::nullopt));
  EXPECT_EQ(r.alerts(), std::vector<std::string>{"Find the downloaded Parlune app"});
  r.sim.alerts.answer(1);
  EXPECT_EQ(r.host.terminated, 0);
  EXPECT_TRUE(r.sim.trace.ofKind("fileManagerReveal").empty());
  r.offer.offerMove(AppMovePlan::none());
  // Still the one alert from the finder plan: an empty plan asks nothing.
  EXPECT_EQ(r.alerts().size(), 1u);
}

TEST(MoveOffer, TheLaunchOfferWaitsForTheNextTurn) {
  OfferRig r;
  r.offer.offerAtLaunch();
  // The mark is stored while the offer is still waiting, before any alert is up.
  EXPECT_TRUE(r.sim.preferences.boolForKey("moveToApplicationsAsked"));
  EXPECT_TRUE(r.alerts().empty());
  r.sim.advance(0.01);
  EXPECT_EQ(r.alerts(), std::vector<std::string>{"Move Parlune to Applications?"});
}

}  // namespace
}  // namespace parlune
