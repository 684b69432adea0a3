/*
 * Checks the decisions about a microphone take that begins while a nudge is still open, using
 * tables of inputs and expected actions. The step functions are plain calls: an event or an accept
 * goes in with a held flag, and one action comes out. The link supplies that flag, since a present
 * token counts as held; it is begun with a token, follows the page's answers for that token and
 * gives it up once. The banner keeps its own pair of flags and calls its observers when they
 * change.
 */
#include "nudge/preroll.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace parlune {
namespace {

using A = PrerollAction;

TEST(Preroll, StepForEveryEvent) {
  struct Case {
    PrerollEvent event;
    bool held;
    A expected;
  };
  std::vector<Case> cases;
  // A shown nudge asks for a preroll only when all three flags hold and no token is linked.
  for (int flags = 0; flags < 8; ++flags) {
    // Bits 0, 1 and 2 become the three flags, so flags 5 means the page holds and is ready but the
    // microphone is off, which expects none. Only 7 has all three set.
    const bool pageHolds = flags & 1, microphone = flags & 2, pageReady = flags & 4;
    const A fresh = flags == 7 ? A::start : A::none;
    cases.push_back({PrerollEvent::shown(pageHolds, microphone, pageReady), false, fresh});
    // With a token already linked even flags 7 expects none, so a second nudge cannot start a
    // second take over the first.
    cases.push_back({PrerollEvent::shown(pageHolds, microphone, pageReady), true, A::none});
  }
  cases.push_back({PrerollEvent::started(), false, A::none});
  cases.push_back({PrerollEvent::started(), true, A::commit});
  cases.push_back({PrerollEvent::closed(), false, A::none});
  cases.push_back({PrerollEvent::closed(), true, A::discard});
  for (const auto& c : cases) {
    EXPECT_EQ(prerollStep(c.event, c.held), c.expected)
        << "kind=" << static_cast<int>(c.event.kind) << " pageHolds=" << c.event.pageHolds
        << " microphone=" << c.event.microphone << " pageReady=" << c.event.pageReady << " held=" << c.held;
  }
}

TEST(Preroll, AcceptedKeepsTheTakeOnlyForARecordingThatMayStart) {
  const AppSet meeting = {"us.zoom.xos"};
  struct Case {
    const char* name;
    bool manual, mayStart;
    // An empty set means audio was read and no app was heard, while nullopt means it could not be
    // read. An automatic accept discards in both cases; a manual one ignores the audio.
    std::optional<AppSet> audio;
    bool held;
    A expected;
  };
  const std::vector<Case> cases = {
      {"nothing linked", true, true, meeting, false, A::none},
      {"nothing linked, cannot start", false, false, std::nullopt, false, A::none},
      {"automatic, meeting still audible", false, true, AppSet{"us.zoom.xos", "com.spotify.client"}, true, A::commit},
      {"automatic, meeting went quiet", false, true, AppSet{"com.spotify.client"}, true, A::discard},
      {"automatic, no audio at all", false, true, AppSet{}, true, A::discard},
      {"automatic, audio unreadable", false, true, std::nullopt, true, A::discard},
      {"manual, meeting went quiet", true, true, AppSet{}, true, A::commit},
      {"manual, audio unreadable", true, true, std::nullopt, true, A::commit},
      {"manual, page cannot record", true, false, meeting, true, A::discard},
      {"automatic, page cannot record", false, false, meeting, true, A::discard},
  };
  for (const auto& c : cases)
    EXPECT_EQ(prerollAccepted(c.manual, c.mayStart, c.audio, meeting, c.held), c.expected) << c.name;
}

TEST(Preroll, BannerRecording) {
  EXPECT_FALSE(prerollBannerRecording(false, false));
  EXPECT_TRUE(prerollBannerRecording(true, false));
  EXPECT_TRUE(prerollBannerRecording(false, true));
  EXPECT_TRUE(prerollBannerRecording(true, true));
}

TEST(Preroll, LinkFollowsThePageAnswers) {
  // A default link has no token and held false, which is the state each unlinking below must
  // return to.
  PrerollLink link;
  EXPECT_FALSE(link.pageSaid("A", true)) << "no token linked";
  EXPECT_EQ(link, PrerollLink{});

  link.begin("A");
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(link, (PrerollLink{"A", false}));
  EXPECT_FALSE(link.pageSaid("B", true)) << "another token is ignored";
  EXPECT_EQ(link, (PrerollLink{"A", false}));
  EXPECT_TRUE(link.pageSaid("A", true));
  EXPECT_EQ(link, (PrerollLink{"A", true}));
  EXPECT_FALSE(link.pageSaid("A", true)) << "a repeated answer changes nothing";
  EXPECT_EQ(link, (PrerollLink{"A", true}));

  // The page dropped its take: the token is unlinked, so a close sends no discard.
  EXPECT_TRUE(link.pageSaid("A", false));
  EXPECT_EQ(link, PrerollLink{});
  EXPECT_EQ(prerollStep(PrerollEvent::closed(), link.token.has_value()), A::none);
  EXPECT_EQ(link.take(), std::nullopt);

  // A refusal before any hold also unlinks, though held did not change.
  link.begin("C");
  // The result reports a change of held, not of the link. A caller that looks only at the result
  // would miss that the token is gone.
  EXPECT_FALSE(link.pageSaid("C", false));
  EXPECT_EQ(link, PrerollLink{});

  // Taking hands the token over once.
  link.begin("D");
  link.pageSaid("D", true);
  EXPECT_EQ(link.take(), std::optional<std::string>("D"));
  EXPECT_EQ(link, PrerollLink{});
  EXPECT_EQ(link.take(), std::nullopt);

  // Beginning again clears an earlier hold.
  link.begin("E");
  link.pageSaid("E", true);
  link.begin("F");
  // If held survived from E, the new token would look held before the page had answered for it.
  EXPECT_EQ(link, (PrerollLink{"F", false}));
  EXPECT_FALSE(link.pageSaid("E", false)) << "the old token's answer is ignored";
  EXPECT_EQ(link, (PrerollLink{"F", false}));
}

TEST(Preroll, BannerTellsObserversOfEachChange) {
  PrerollBanner banner;
  int first = 0, second = 0;
  const int id = banner.observe([&] { ++first; });
  banner.observe([&] { ++second; });

  banner.setAsked(true);
  EXPECT_TRUE(banner.asked());
  EXPECT_FALSE(banner.held());
  EXPECT_EQ(first, 1);
  banner.setAsked(true);
  EXPECT_EQ(first, 1) << "no change, no redraw";
  // The first argument is held and the second is asked, as the two checks below show.
  banner.set(true, false);
  EXPECT_TRUE(banner.held());
  EXPECT_FALSE(banner.asked());
  EXPECT_EQ(first, 2) << "both values at once are one redraw";

  banner.removeObserver(id);
  banner.reset();
  EXPECT_FALSE(banner.held());
  EXPECT_FALSE(banner.asked());
  EXPECT_EQ(first, 2);
  // The second observer saw setAsked, set and the first reset, one more than the observer removed
  // before that reset.
  EXPECT_EQ(second, 3);
  banner.reset();
  EXPECT_EQ(second, 3);
}

TEST(Preroll, BannerObserverMayUnsubscribeWhileNotified) {
  PrerollBanner banner;
  int calls = 0;
  // Declared before the lambda, which captures it by reference and reads the real id only when it
  // is notified later.
  int id = -1;
  id = banner.observe([&] {
    ++calls;
    banner.removeObserver(id);
  });
  banner.setHeld(true);
  // This is a real change, so calls would reach 2 if the removal made during the first
  // notification had not taken effect.
  banner.setHeld(false);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace parlune
