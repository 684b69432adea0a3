// Starting at login: when the application registers itself, what the user's
// switch does, and the XDG autostart entry that carries the registration.
#include "install/login_item.h"

#include <gtest/gtest.h>

#include "nudge/meeting_settings.h"
#include "platform/sim/sim_installation.h"
#include "platform/sim/sim_platform.h"

namespace parlune {
namespace {

const std::optional<Url> https = Url::parse("https://parlune.example");

// The arguments are the origin, whether the offer was already made and whether the copy is
// installed. The first line meets all three conditions, and the others break one at a time.
TEST(LoginItemRules, RegistersOnlyInstalledProductionCopiesNotYetOffered) {
  EXPECT_TRUE(shouldRegisterLoginItem(https, false, true));
  EXPECT_FALSE(shouldRegisterLoginItem(https, true, true));
  EXPECT_FALSE(shouldRegisterLoginItem(https, false, false));
  EXPECT_FALSE(shouldRegisterLoginItem(Url::parse("http://127.0.0.1:8765"), false, true));
  EXPECT_FALSE(shouldRegisterLoginItem(std::nullopt, false, true));
}

// The trace belongs to sim, so sim must be declared before items, which records into it.
struct LoginRig {
  SimPlatform sim;
  SimLoginItems items{sim.trace};
};

TEST(LoginItem, FirstLaunchRegistersOnceAndRemembersOnlyASuccess) {
  struct Case {
    bool installed;
    std::optional<Url> origin;
    LoginItemStatus gives;
    bool registers;
    bool remembered;
  };
  // The outcome decides what is remembered. Waiting for approval counts as a success, but notFound
  // does not, so a later launch can try again. The last three rows never reach the registration.
  const std::vector<Case> cases = {
      {true, https, LoginItemStatus::enabled, true, true},
      {true, https, LoginItemStatus::requiresApproval, true, true},
      {true, https, LoginItemStatus::notFound, true, false},
      {false, https, LoginItemStatus::enabled, false, false},
      {true, Url::parse("http://127.0.0.1:8765"), LoginItemStatus::enabled, false, false},
      {true, std::nullopt, LoginItemStatus::enabled, false, false},
  };
  for (const auto& c : cases) {
    LoginRig r;
    r.items.registerGives = c.gives;
    LoginItem item(r.items, r.sim.preferences, c.installed);
    item.registerOnFirstLaunch(c.origin, r.sim.preferences);
    EXPECT_EQ(r.sim.trace.ofKind("loginItemRegister").size(), c.registers ? 1u : 0u);
    EXPECT_EQ(r.sim.preferences.boolForKey(MeetingKey::startAtLoginOffered), c.remembered);
    EXPECT_EQ(item.status(), c.registers ? c.gives : LoginItemStatus::notRegistered);
  }
}

// The inner scope ends the first LoginItem as a finished launch would, while the preferences in
// the rig live on. The second one finds the offer remembered and leaves the missing entry alone.
TEST(LoginItem, AnEntryTheUserRemovedIsNotAddedAgain) {
  LoginRig r;
  {
    LoginItem item(r.items, r.sim.preferences, true);
    item.registerOnFirstLaunch(https, r.sim.preferences);
  }
  r.items.current = LoginItemStatus::notRegistered;  // removed by hand
  LoginItem next(r.items, r.sim.preferences, true);
  next.registerOnFirstLaunch(https, r.sim.preferences);
  EXPECT_EQ(r.sim.trace.ofKind("loginItemRegister").size(), 1u);
  EXPECT_EQ(next.status(), LoginItemStatus::notRegistered);
}

TEST(LoginItem, TheSwitchIsTheUsersChoiceForGood) {
  LoginRig r;
  // Not an installed copy, yet the switch still registers it: the first-launch rules do not bind
  // an explicit choice.
  LoginItem item(r.items, r.sim.preferences, false);
  item.set(true);
  EXPECT_EQ(item.status(), LoginItemStatus::enabled);
  EXPECT_TRUE(r.sim.preferences.boolForKey(MeetingKey::startAtLoginOffered));
  item.set(false);
  EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
  item.registerOnFirstLaunch(https, r.sim.preferences);
  // The one registration comes from set(true). Switching off keeps the offer marked as made, so
  // the first-launch path adds no second one.
  EXPECT_EQ(r.sim.trace.ofKind("loginItemRegister").size(), 1u);
}

TEST(LoginItem, ARefreshThatChangesTheStatusTellsTheOwner) {
  LoginRig r;
  LoginItem item(r.items, r.sim.preferences, true);
  int changes = 0;
  item.onChange = [&] { ++changes; };
  // The status is the same as before, so the owner is not told.
  item.refresh();
  EXPECT_EQ(changes, 0);
  r.items.current = LoginItemStatus::requiresApproval;
  // The test never sets this callback; LoginItem has to have hooked it, and it leads to a refresh
  // that finds the new status.
  r.items.onChange();  // a late answer from the system
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(item.status(), LoginItemStatus::requiresApproval);
}

// Writes an entry for each awkward path and reads it back, once through the status check and once
// by taking the Exec line apart.
TEST(AutostartEntry, ExecQuotingRoundTrips) {
  const std::vector<std::string> programs = {
      "/home/ann/Applications/Parlune.app/Contents/bin/parlune-desktop",
      "/home/ann/My Apps/Parlune.app/Contents/bin/parlune-desktop",
      "/tmp/it's \"quoted\"/back\\slash/$HOME/`id`/100%/parlune-desktop",
      "/tmp/tab\there/new\nline",
  };
  for (const auto& program : programs) {
    const std::string text = autostartEntryText(program);
    EXPECT_EQ(autostartEntryStatus(text, program, [](const std::string&) { return true; }), LoginItemStatus::enabled)
        << text;
    // Cuts the value out between "Exec=" and the end of the line. A newline in the path must
    // therefore be escaped, or the value would end early.
    const auto line = text.substr(text.find("Exec=") + 5, text.find('\n', text.find("Exec=")) - text.find("Exec=") - 5);
    // Two layers are undone in the reverse order of writing: the escapes of the entry value first,
    // then the quoting of Exec.
    const auto args = desktopEntryExecArguments(desktopEntryUnescaped(line));
    ASSERT_TRUE(args) << line;
    EXPECT_EQ(*args, std::vector<std::string>{program}) << line;
  }
  EXPECT_EQ(desktopEntryExecArgument("/usr/bin/parlune-desktop"), "/usr/bin/parlune-desktop");
  // The space calls for quotes, the dollar sign gets a backslash inside them, and the percent sign
  // is doubled because a single one starts a field code.
  EXPECT_EQ(desktopEntryExecArgument("/a b/$x%"), "\"/a b/\\$x%%\"");
  // One backslash becomes two through the Exec quoting, and each of those is doubled again as an
  // entry value, which makes four.
  EXPECT_EQ(desktopEntryValue(desktopEntryExecArgument("/a\\b")), "\"/a\\\\\\\\b\"");
}

TEST(AutostartEntry, StatusOfTheEntry) {
  const std::string own = "/home/ann/Applications/Parlune.app/Contents/bin/parlune-desktop";
  // Everything exists except paths below /gone/.
  const auto exists = [](const std::string& path) { return path.rfind("/gone/", 0) != 0; };
  struct Case {
    std::optional<std::string> text;
    LoginItemStatus expected;
  };
  // A missing program gives notFound, while an existing copy elsewhere counts as not registered
  // for this one. Unreadable quoting and a wrong group also count as not registered. In the last
  // row the extra argument does no harm, and Hidden belongs to a later group, so the entry stays
  // enabled.
  const std::vector<Case> cases = {
      {std::nullopt, LoginItemStatus::notRegistered},
      {autostartEntryText(own), LoginItemStatus::enabled},
      {autostartEntryText(own) + "Hidden=true\n", LoginItemStatus::notRegistered},
      {autostartEntryText("/gone/parlune-desktop"), LoginItemStatus::notFound},
      {autostartEntryText("/home/ann/Downloads/Parlune.app/Contents/bin/parlune-desktop"),
       LoginItemStatus::notRegistered},
      {"[Desktop Entry]\nExec=\"/unclosed\n", LoginItemStatus::notRegistered},
      {"[Other]\nExec=" + own + "\n", LoginItemStatus::notRegistered},
      {"[Desktop Entry]\nExec=" + own + " --flag\n[Desktop Action x]\nHidden=true\n", LoginItemStatus::enabled},
  };
  for (const auto& c : cases) {
    // The plus sign turns the lambda, which captures nothing, into a plain function pointer.
    EXPECT_EQ(autostartEntryStatus(c.text, own, +exists), c.expected) << c.text.value_or("(none)");
  }
}

}  // namespace
}  // namespace parlune
