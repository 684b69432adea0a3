// Printing on the simulated platform: one job at a time, the one allowed
// navigation, every way a job ends, and the alert only for a job that never
// reached its dialog.
#include "transfers/printing.h"

#include <gtest/gtest.h>

#include "platform/sim/sim_platform.h"
#include "platform/sim/sim_transfers.h"

namespace parlune {
namespace {

class PrintingTest : public ::testing::Test {
 protected:
  // Counts the alerts and checks their wording on the way, so a test that asks only for the number
  // also fails on a wrong text.
  std::size_t alerts() const {
    std::size_t n = 0;
    for (const auto& sheet : sim.trace.ofKind("sheet")) {
      EXPECT_EQ(sheet.fields["message"], "The page could not be printed");
      EXPECT_EQ(sheet.fields["detail"], "Try Save as PDF again. Nothing in Parlune was changed.");
      ++n;
    }
    return n;
  }

  // The views and the Printing object hold on to the loop and window in sim, so it is built first
  // and destroyed last.
  SimPlatform sim;
  SimPrintViews views{sim.loop, sim.trace};
  Printing printing{{views, sim.loop, sim.window}};
};

TEST_F(PrintingTest, ALoadedDocumentOpensTheDialogAndClosingItEndsTheJobQuietly) {
  printing.printPage("<p>Week 3</p>");
  ASSERT_EQ(views.views.size(), 1u);
  EXPECT_EQ(views.views[0]->html, "<p>Week 3</p>");
  // One second is enough for the simulated load to finish, and the finished load is what opens the
  // dialog.
  sim.advance(1);
  EXPECT_TRUE(views.views[0]->dialogRun);
  EXPECT_TRUE(printing.busy());
  views.closeDialog();
  EXPECT_FALSE(printing.busy());
  // The view is stopped as soon as the job ends, but its destruction is checked only after the
  // loop has run again.
  EXPECT_TRUE(views.views[0]->stopped);
  sim.advance(1);
  EXPECT_TRUE(views.views[0]->destroyed);
  EXPECT_EQ(alerts(), 0u);
}

TEST_F(PrintingTest, OnlyTheFirstMainFrameNavigationIsAllowed) {
  // Without a load time the page does not finish by itself, so the job stays in its loading state
  // while navigations are tried.
  views.loadSeconds.reset();
  printing.printPage("<a href='https://elsewhere.example/'>x</a>");
  // A subframe is refused and does not use up the one allowed navigation, as the next line shows.
  EXPECT_EQ(views.navigate(false), NavigationPolicy::cancel);
  EXPECT_EQ(views.navigate(true), NavigationPolicy::allow);
  EXPECT_EQ(views.navigate(true), NavigationPolicy::cancel);  // a followed link or a redirect
  EXPECT_EQ(views.navigate(false), NavigationPolicy::cancel);
}

TEST_F(PrintingTest, ASecondRequestDuringAJobIsDroppedAndWorksOnceItEnded) {
  printing.printPage("<p>one</p>");
  sim.advance(1);
  printing.printPage("<p>two</p>");
  EXPECT_EQ(views.views.size(), 1u);
  views.closeDialog();
  printing.printPage("<p>three</p>");
  // Views of ended jobs stay in the list, so the second entry is the new job. It holds "three",
  // which shows that "two" was dropped and not queued.
  ASSERT_EQ(views.views.size(), 2u);
  EXPECT_EQ(views.views[1]->html, "<p>three</p>");
}

// The alert count depends on whether the dialog had run: a web process ending gives one alert
// while loading and none with the dialog up.
TEST_F(PrintingTest, EveryEndingReportsOnceAndAlertsOnlyBeforeTheDialog) {
  struct Case {
    const char* name;
    bool dialogFirst;
    std::function<void(SimPrintViews&, SimPlatform&)> end;
    std::size_t alerts;
  };
  const Case cases[] = {
      {"provisional failure", false, [](SimPrintViews& v, SimPlatform&) { v.failLoad(true); }, 1},
      {"failure after commit", false, [](SimPrintViews& v, SimPlatform&) { v.failLoad(false); }, 1},
      {"web process ended while loading", false, [](SimPrintViews& v, SimPlatform&) { v.terminate(); }, 1},
      {"not loaded within 30 seconds", false, [](SimPrintViews&, SimPlatform& s) { s.advance(31); }, 1},
      {"dialog closed", true, [](SimPrintViews& v, SimPlatform&) { v.closeDialog(); }, 0},
      {"web process ended with the dialog up", true, [](SimPrintViews& v, SimPlatform&) { v.terminate(); }, 0},
      {"failure with the dialog up", true, [](SimPrintViews& v, SimPlatform&) { v.failLoad(false); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own platform, so trace entries and timers of one case cannot reach the
    // next.
    SimPlatform s;
    SimPrintViews v(s.loop, s.trace);
    Printing p({v, s.loop, s.window});
    if (!c.dialogFirst) v.loadSeconds.reset();
    p.printPage("<p>x</p>");
    if (c.dialogFirst) {
      s.advance(1);
      ASSERT_TRUE(v.views[0]->dialogRun);
    }
    c.end(v, s);
    EXPECT_FALSE(p.busy());
    // Whatever else arrives afterwards changes nothing.
    v.views[0]->stopped = false;
    v.terminate();
    v.failLoad(true);
    v.closeDialog();
    // Forty seconds go past the 30 second load check, so a check left running after the job would
    // show up as an extra alert.
    s.advance(40);
    EXPECT_EQ(s.trace.ofKind("sheet").size(), c.alerts);
  }
}

TEST_F(PrintingTest, ADialogThatStaysOpenLongerThanTheLoadCheckIsLeftAlone) {
  printing.printPage("<p>x</p>");
  // Four times the 30 second limit: the check covers the load only, not the time the user takes in
  // the dialog.
  sim.advance(120);
  EXPECT_TRUE(printing.busy());
  EXPECT_FALSE(views.views[0]->stopped);
  views.closeDialog();
  EXPECT_EQ(alerts(), 0u);
}

TEST_F(PrintingTest, WithoutAWindowForTheDialogTheJobFails) {
  views.windowPresent = false;
  printing.printPage("<p>x</p>");
  sim.advance(1);
  EXPECT_FALSE(views.views[0]->dialogRun);
  EXPECT_FALSE(printing.busy());
  EXPECT_EQ(alerts(), 1u);
}

TEST_F(PrintingTest, ALoadThatFinishesTwiceOpensOneDialog) {
  printing.printPage("<p>x</p>");
  sim.advance(1);
  // The load has already finished once within the second above; this is the repeat.
  views.finishLoad();
  EXPECT_EQ(sim.trace.ofKind("printDialog").size(), 1u);
}

}  // namespace
}  // namespace parlune
