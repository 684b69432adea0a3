// Self-update end to end: build N installed in a private Applications
// folder finds build N+1 on a local HTTPS server (a test CA trusted only
// inside the test's own mount namespace, port 443 inside its own network
// namespace), downloads, checks, installs and reopens as N+1 — and every
// refusal leaves the installed copy byte-identical.

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/environment.h"
#include "support/release_fixture.h"
#include "support/session_bus.h"
#include "support/wait.h"
#include "support/x_session.h"

namespace parlune {
namespace {

using namespace testsupport;

const std::string manifestAddress = "https://localhost/manifest.json";

// Folds a missing result into the text "<failed>", which callers compare against. Calls that drop
// the return value, such as the chown steps, therefore go on after a failure.
std::string run(const std::vector<std::string>& argv) { return runProgram(argv, {}, 120).value_or("<failed>"); }

// Live processes other than this one whose /proc entry `match` takes.
std::vector<int> processesWhere(const std::function<bool(const std::string& entry)>& match) {
  std::vector<int> found;
  DIR* proc = opendir("/proc");
  if (!proc) return found;
  while (dirent* entry = readdir(proc)) {
    const std::string name = entry->d_name;
    // Entries such as "self" or "meminfo" must be skipped before `std::stoi`, which throws on text
    // that does not begin with a number.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const int pid = std::stoi(name);
    // TearDown kills whatever these searches return, so the test must never find itself.
    if (pid == getpid()) continue;
    const std::string stat = readText("/proc/" + name + "/stat");
    // The command name stands in parentheses and may contain ")" itself, so the last one is taken.
    // In "42 (sh) S 1" it is at index 6 and the state letter at index 8, two further on. Zombies
    // are left out because a killed process that nobody has reaped yet would keep the waits for an
    // empty list going.
    const auto close = stat.rfind(')');
    const bool zombie = close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
    if (!zombie && match("/proc/" + name)) found.push_back(pid);
  }
  closedir(proc);
  return found;
}

// Processes whose command line mentions `text`.
std::vector<int> processesMentioning(const std::string& text) {
  return processesWhere([&](const std::string& entry) {
    std::string cmdline = readText(entry + "/cmdline");
    // The kernel separates the arguments with NUL bytes. Turning them into spaces lets `text`
    // match across neighbouring arguments as well as inside one.
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    return cmdline.find(text) != std::string::npos;
  });
}

// Processes whose environment holds `variable` ("NAME=value") exactly.
std::vector<int> processesWithEnvironment(const std::string& variable) {
  return processesWhere([&](const std::string& entry) {
    const std::string environment = readText(entry + "/environ");
    // Walks the NUL-separated entries and compares each one whole, so "HOME=/t/a" does not match
    // "HOME=/t/ab". For "A=1\0B=2\0" the entries are [0,3) and [4,7), and `at` then becomes 8, the
    // size, which ends the loop. The `min` covers a last entry without a terminator, where `find`
    // gives npos.
    for (std::size_t at = 0; at < environment.size();) {
      const std::size_t end = std::min(environment.find('\0', at), environment.size());
      if (environment.compare(at, end - at, variable) == 0) return true;
      at = end + 1;
    }
    return false;
  });
}

class AppUpdateEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) PARLUNE_ENVIRONMENT_MISSING("private mount and network namespaces need root here");
    for (const char* tool : {"unshare", "ip", "openssl", "xdotool", "xprop", "openbox", "Xvfb", "zip"}) {
      if (!runProgram({"sh", "-c", std::string("command -v ") + tool})) {
        PARLUNE_ENVIRONMENT_MISSING(std::string(tool) + " is not installed");
      }
    }
    // Being root with the tool installed is not enough, since a container can still refuse new
    // namespaces. Running `true` inside a pair of them tests the permission itself.
    if (!runProgram({"unshare", "-m", "-n", "true"})) PARLUNE_ENVIRONMENT_MISSING("namespaces are not allowed here");
    // The window manager is needed by `press`: `xdotool windowactivate` asks it to activate the
    // window.
    const std::string xProblem = x.start({.windowManager = true});
    if (!xProblem.empty()) PARLUNE_ENVIRONMENT_MISSING(xProblem);
    const std::string busProblem = bus.start();
    if (!busProblem.empty()) PARLUNE_ENVIRONMENT_MISSING(busProblem);

    for (const char* sub : {"home/Applications", "config", "cache", "share/applications", "tmp", "www", "out"}) {
      fs::create_directories(dir / sub);
    }
    fs::create_directories(dir / "runtime");
    // The XDG rules want the runtime folder open to its owner only.
    fs::permissions(dir / "runtime", fs::perms(0700));
    makeCertificates();
    // The release key must exist before `package`, which signs with it. The second key is an
    // equally well-formed one that signed neither build, for the case of a release signed by
    // somebody else.
    ASSERT_NE(run({PARLUNE_SIGN_TOOL, "keygen", dir / "release.key"}), "<failed>");
    otherKey = dir / "other.key";
    ASSERT_NE(run({PARLUNE_SIGN_TOOL, "keygen", otherKey}), "<failed>");
    installStandInBrowser();

    // Build N, installed; build N+1, published.
    package("7", dir / "out/7");
    package("8", dir / "out/8");
    installed = dir / "home/Applications/Parlune.app";
    // `cp -a` keeps modes and links, so the installed copy has the same tree as the packaged one.
    ASSERT_NE(run({"cp", "-a", dir / "out/7/Parlune.app", installed}), "<failed>");
    publish(dir / "out/8/Parlune-0.1.0-8.zip", 8);
    // Taken after the install and before any launch: this is the state that every refusal must
    // leave behind. An empty snapshot is ruled out because two empty ones would compare equal and
    // prove nothing.
    before = treeSnapshot(installed);
    ASSERT_FALSE(before.empty());
  }

  void TearDown() override {
    app.stop();
    // The reopened copy and its waiting shell live in sessions of their
    // own, and the workspace server the application started outlives it by
    // design: all of them carry the test's HOME.
    const std::string home = "HOME=" + (dir / "home");
    // A process counts when its command line names something in the test folder or when its
    // environment carries the test's HOME. The namespaces cover only mounts and network, so
    // processes started inside them appear in this /proc too. A pid can be listed twice, once by
    // each search.
    auto left = [&] {
      std::vector<int> pids = processesMentioning(dir.path() + "/");
      for (int pid : processesWithEnvironment(home)) pids.push_back(pid);
      return pids;
    };
    // A process can start another between the listing and the kill. Listing again, up to three
    // rounds of at most 5 seconds' waiting, catches such late children.
    for (int i = 0; i < 3; ++i) {
      for (int pid : left()) ::kill(pid, SIGKILL);
      waitFor([&] { return left().empty(); }, 5);
    }
  }

  void makeCertificates() {
    // One file holds the extensions of both certificates: `ca` for the self-signed root, which may
    // sign others, and `srv` for the server. The name in `subjectAltName` has to match the host in
    // `manifestAddress`, because TLS clients check it there.
    std::ofstream(dir / "ca.cnf") << "[req]\ndistinguished_name=dn\n[dn]\n"
                                     "[ca]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
                                     "[srv]\nbasicConstraints=CA:FALSE\nsubjectAltName=DNS:localhost\n"
                                     "extendedKeyUsage=serverAuth\n";
    ASSERT_NE(run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", dir / "ca.key", "-out",
                   dir / "ca.pem", "-days", "2", "-subj", "/CN=Parlune Test CA", "-config", dir / "ca.cnf",
                   "-extensions", "ca"}),
              "<failed>");
    ASSERT_NE(run({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", dir / "server.key", "-out",
                   dir / "server.csr", "-subj", "/CN=localhost", "-config", dir / "ca.cnf"}),
              "<failed>");
    // The `srv` extensions are given here, at signing, because the request made above carries
    // none. This step needs both the CA's key and certificate and the request, so it comes last.
    ASSERT_NE(run({"openssl", "x509", "-req", "-in", dir / "server.csr", "-CA", dir / "ca.pem", "-CAkey",
                   dir / "ca.key", "-CAcreateserial", "-out", dir / "server.pem", "-days", "2", "-extfile",
                   dir / "ca.cnf", "-extensions", "srv"}),
              "<failed>");
    // The system's roots plus the test CA, shown only inside the test's namespace.
    writeText(dir / "ca-bundle.crt", readText("/etc/ssl/certs/ca-certificates.crt") + readText(dir / "ca.pem"));
  }

  // A default browser of the test's own: it writes every URL it is given.
  void installStandInBrowser() {
    // `/` binds tighter than `+`, so the log's path is built first and then joined into the
    // script. The script appends, so several opened addresses are all kept, and mode 0755 lets
    // another user run it too.
    writeText(dir / "browser.sh", "#!/bin/sh\necho \"$1\" >> " + dir / "browser.log" + "\n", fs::perms(0755));
    writeText(dir / "share/applications/parlune-test-browser.desktop",
              "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" + dir / "browser.sh" +
                  " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
    // `launch` points XDG_CONFIG_HOME and XDG_DATA_HOME at these folders, so this file names the
    // default handler and the desktop entry above is found under share/applications.
    writeText(dir / "config/mimeapps.list",
              "[Default Applications]\nx-scheme-handler/https=parlune-test-browser.desktop\n"
              "x-scheme-handler/http=parlune-test-browser.desktop\n");
  }

  // The project's own packaging, signed with the release key.
  void package(const std::string& build, const std::string& out, const std::vector<std::string>& settings = {}) {
    std::vector<std::string> argv{std::string(PARLUNE_SOURCE_DIR) + "/scripts/package-app.sh",
                                  PARLUNE_BUILD_DIR,
                                  out,
                                  "--sign-key",
                                  dir / "release.key",
                                  "--set",
                                  "CFBundleVersion=" + build,
                                  "--set",
                                  "ParluneUpdateManifest=" + manifestAddress};
    // Extra settings follow the two fixed ones as further `--set` pairs, for instance
    // "CFBundleIdentifier=app.parlune.other" for the foreign bundle.
    for (const auto& s : settings) {
      argv.push_back("--set");
      argv.push_back(s);
    }
    ASSERT_NE(run(argv), "<failed>") << "packaging build " << build;
  }

  // Serves `zip` (with its .sig when there is one) as the release of `build`.
  void publish(const std::string& zip, int build) {
    // The served files are copies, so a test can damage the one in www without touching the
    // packaged one. `build` goes into the manifest as given and is not compared with the archive,
    // which lets a test announce 8 while serving a 9.
    const std::string name = fs::path(zip).filename().string();
    fs::copy_file(zip, dir / ("www/" + name), fs::copy_options::overwrite_existing);
    // SetUp has already published an archive, often of the same name. Without this removal, a new
    // archive that has no signature would be served with the previous one's.
    fs::remove(dir / ("www/" + name + ".sig"));
    if (fs::exists(zip + ".sig")) fs::copy_file(zip + ".sig", dir / ("www/" + name + ".sig"));
    writeText(dir / "www/manifest.json", "{\"build\": " + std::to_string(build) +
                                             ", \"version\": \"0.1.0\", \"url\": \"https://localhost/" + name +
                                             "\"}\n");
    publishedName = name;
  }

  // Signs an archive's bytes with a key.
  void signArchive(const std::string& zip, const std::string& key) {
    // Sign before calling `publish`, which copies the .sig that lies beside the archive at that
    // moment.
    ASSERT_NE(run({PARLUNE_SIGN_TOOL, "archive", key, zip}), "<failed>");
  }

  // Starts the installed copy in its own mount and network namespaces: the
  // CA bundle, the HTTPS server on 443, and what the test adds.
  // `asUser`: the application runs as that user (and group), with its own
  // session bus and a PATH without pkexec.
  void launch(const std::string& serverOptions = "", const std::string& extraMounts = "",
              std::optional<int> asUser = std::nullopt) {
    // Settings, caches, the runtime folder and temporary files all go below the test folder.
    // TMPDIR matters most to the checks: the updater's working folder is looked for in `tmp`,
    // which has to be empty again at the end.
    std::map<std::string, std::string> env = currentEnvironment();
    env["DISPLAY"] = x.display();
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
    env["HOME"] = dir / "home";
    env["XDG_CONFIG_HOME"] = dir / "config";
    env["XDG_CACHE_HOME"] = dir / "cache";
    env["XDG_DATA_HOME"] = dir / "share";
    env["XDG_DATA_DIRS"] = "/usr/share";
    env["XDG_RUNTIME_DIR"] = dir / "runtime";
    env["TMPDIR"] = dir / "tmp";
    env["NO_AT_BRIDGE"] = "1";
    env["GDK_BACKEND"] = "x11";
    env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
    env.erase("BRASK_ACCOUNT_ORIGIN");
    // A new network namespace starts with its loopback down, hence the first command. The server
    // alone runs in the background; the loop waits until it has written to server.port, for at
    // most 200 × 0.05 = 10 seconds, and the application starts after that either way. The final
    // `exec` replaces the shell, so no extra shell stays between the test and what it started.
    // `extraMounts` is pasted directly before the server command and must end with its own "; ".
    const std::string script = "set -e; ip link set lo up; mount --bind '" + dir / "ca-bundle.crt" +
                               "' /etc/ssl/certs/ca-certificates.crt; " + extraMounts + "/usr/bin/python3 '" +
                               std::string(PARLUNE_SOURCE_DIR) + "/tests/support/https_file_server.py' '" +
                               dir / "www" + "' '" + dir / "server.pem" + "' '" + dir / "server.key" + "' --port 443 " +
                               serverOptions + " > '" + dir / "server.port" + "' 2>&1 & i=0; while [ ! -s '" +
                               dir / "server.port" + "' ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done; exec " +
                               (asUser ? unprivileged(*asUser) : "") + "'" + installed +
                               "/Contents/bin/parlune-desktop'";
    // Private propagation keeps the bind mounts from reaching the host, whose CA bundle must stay
    // as it is.
    ASSERT_TRUE(app.start({"unshare", "-m", "-n", "--propagation", "private", "sh", "-c", script},
                          {.environment = env, .outputFile = dir / "app.log"}));
  }

  // The command prefix that drops to `user`: everything the application
  // writes is handed to it, the installed folder stays root's.
  std::string unprivileged(int user) {
    const std::string id = std::to_string(user);
    // The other user has to be able to pass through the test folder to reach the program and its
    // own folders below it.
    fs::permissions(dir.path(), fs::perms(0755));
    for (const char* sub : {"home", "config", "cache", "share", "runtime", "tmp"}) {
      run({"chown", "-R", id + ":" + id, dir / sub});
    }
    // Must follow the loop: the recursive chown of `home` has just given Applications away as
    // well. Handing it back to root is what makes the install folder unwritable for the
    // application.
    run({"chown", "-R", "0:0", dir / "home/Applications"});
    // Created in advance and writable for everybody, because the browser script now runs as a user
    // who cannot create files in root's test folder.
    writeText(dir / "browser.log", "", fs::perms(0666));
    // Only what the session needs: no pkexec, so the administrator's path has nothing to run.
    fs::create_directories(dir / "bin");
    // PATH will hold only this folder, so each program looked up by name needs a link here. A tool
    // that is not found is left out without an error.
    for (const char* tool : {"sh", "dbus-daemon", "dbus-run-session"}) {
      const auto found = runProgram({"sh", "-c", std::string("command -v ") + tool});
      if (!found) continue;
      std::string path = *found;
      while (!path.empty() && path.back() == '\n') path.pop_back();
      fs::create_symlink(path, dir / ("bin/" + std::string(tool)));
    }
    // The inherited session bus address is removed and `dbus-run-session` starts a bus belonging
    // to the new user. The text ends in "-- " because `launch` appends the quoted program path
    // straight after it.
    return "setpriv --reuid=" + id + " --regid=" + id + " --clear-groups env -u DBUS_SESSION_BUS_ADDRESS PATH='" +
           dir / "bin" + "' dbus-run-session -- ";
  }

  std::string appLog() const { return readText(dir / "app.log"); }
  bool logged(const std::string& line) const { return appLog().find(line) != std::string::npos; }
  std::string requests() const { return readText(dir / "www/requests.log"); }
  std::string browserLog() const { return readText(dir / "browser.log"); }

  // A visible dialog of the application with this title; an empty title
  // takes any question or notice (they carry their headline as title), not
  // the status window.
  std::optional<std::string> dialog(const std::string& title, const std::string& except = "") const {
    // Asks the X server anew on each call, which makes it fit for polling. A window can vanish
    // between the search and the two queries; a failed query just passes on to the next window.
    const auto list = x.run({"xdotool", "search", "--onlyvisible", "--class", "parlune-desktop"});
    if (!list) return std::nullopt;
    std::istringstream ids(*list);
    std::string id;
    while (ids >> id) {
      // Lets a caller leave out a window it has already answered, so an offer that is still
      // closing is not mistaken for the notice after it.
      if (id == except) continue;
      const auto name = x.run({"xdotool", "getwindowname", id});
      const auto type = x.run({"xprop", "-id", id, "_NET_WM_WINDOW_TYPE"});
      if (!name || !type || type->find("_NET_WM_WINDOW_TYPE_DIALOG") == std::string::npos) continue;
      std::string text = *name;
      while (!text.empty() && text.back() == '\n') text.pop_back();
      if (title.empty() ? text != "Updating Parlune" : text == title) return id;
    }
    return std::nullopt;
  }
  std::optional<std::string> waitForDialog(const std::string& title, double seconds, const std::string& except = "") {
    std::optional<std::string> found;
    // The predicate assigns `found` on each try, so the last result survives the wait: the
    // window's id, or nothing when the time runs out.
    waitFor([&] { return (found = dialog(title, except)).has_value(); }, seconds);
    return found;
  }
  void press(const std::string& window, const std::string& key) {
    // `--sync` waits until the window is active. The key then goes to whichever window has the
    // focus, so sending it earlier could reach another one.
    x.run({"xdotool", "windowactivate", "--sync", window});
    x.run({"xdotool", "key", "--clearmodifiers", key});
  }

  // The offer comes from the first automatic check, 30 seconds after launch,
  // into the key window; the user chooses the default button.
  std::string acceptOffer() {
    // The limit of 90 seconds leaves a minute beyond the 30-second delay of the first check.
    // Without an offer the failure is recorded and "" returned, which as `except` excludes no
    // window.
    auto offer = waitForDialog("", 90);
    EXPECT_TRUE(offer) << appLog();
    if (offer) press(*offer, "Return");
    return offer.value_or("");
  }

  // After a refusal: the notice is shown and dismissed, the installed copy is
  // exactly as it was, the working folder is gone.
  void expectRefused(const std::string& logLine, const std::string& offer, bool opensBrowser) {
    ASSERT_TRUE(waitFor([&] { return logged(logLine); }, 120)) << appLog();
    auto notice = waitForDialog("", 30, offer);
    ASSERT_TRUE(notice) << "no notice after the refusal";
    press(*notice, "Return");
    if (opensBrowser) {
      EXPECT_TRUE(
          waitFor([&] { return browserLog().find("https://localhost/" + publishedName) != std::string::npos; }, 30));
    } else {
      // The absence of a browser call cannot be waited for, so the loop runs 2 more seconds to
      // give a wrong one time to appear in the log.
      pumpFor(2);
      EXPECT_EQ(browserLog(), "");
    }
    EXPECT_EQ(treeSnapshot(installed), before);
    EXPECT_TRUE(waitFor([&] { return fs::is_empty(dir / "tmp"); }, 30)) << "the working folder stayed";
    EXPECT_FALSE(logged("Updated to build"));
  }

  // Members are destroyed in reverse order: the application's handle goes before the bus and the
  // display it uses, and the folder goes last.
  TempFolder dir;
  XSession x;
  SessionBus bus;
  Child app;
  std::string installed;
  std::string otherKey;
  std::string publishedName;
  std::vector<std::string> before;
};

TEST_F(AppUpdateEndToEnd, BuildNUpdatesItselfToNPlusOneAndReopensAsIt) {
  launch();
  acceptOffer();
  ASSERT_TRUE(waitFor([&] { return logged("Updated to build 8; reopening"); }, 120)) << appLog();
  EXPECT_TRUE(logged("Update: downloading build 8"));
  // This copy ends; the waiting shell starts the new one from the same place.
  ASSERT_TRUE(app.waitExit(60).has_value()) << "the old copy did not quit";
  const std::string program = installed + "/Contents/bin/parlune-desktop";
  std::vector<int> running;
  // The wait fills `running` as it polls, so `front()` below is valid once the assertion has
  // passed. The exe link then shows that this process really runs the installed program, where a
  // command line could merely mention its path.
  ASSERT_TRUE(waitFor([&] { return !(running = processesMentioning(program)).empty(); }, 60));
  pumpFor(3);
  EXPECT_FALSE(processesMentioning(program).empty()) << "the new copy did not keep running";
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(running.front()) + "/exe").string(), program);
  // The installed folder is build N+1 exactly as packaged, and nothing else is left.
  EXPECT_EQ(treeSnapshot(installed), treeSnapshot(dir / "out/8/Parlune.app"));
  // `symlink_status` does not follow links, so even a dangling link of this name would count as
  // something left behind.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "home/Applications/.Parlune.app.moving")));
  EXPECT_TRUE(waitFor([&] { return fs::is_empty(dir / "tmp"); }, 30));
  // The successful path must have fetched the signature as well as the archive.
  EXPECT_NE(requests().find("/Parlune-0.1.0-8.zip.sig"), std::string::npos);
}

// One refusal: how the release is spoiled, the log line, whether the notice
// sends the user to the browser.
struct Refusal {
  const char* name;
  // A plain function pointer, so the lambdas below capture nothing and get the fixture as an
  // argument. They cast it to `Refusals`, which is sound because the test body of that class
  // passes `*this`.
  void (*spoil)(AppUpdateEndToEnd&);
  const char* log;
  bool opensBrowser;
  std::string serverOptions = "";
};

// The spoiling lambdas are not members, so the protected helpers they need are made public here,
// and `path` gives them locations in the folder without exposing `dir`.
class Refusals : public AppUpdateEndToEnd, public ::testing::WithParamInterface<Refusal> {
 public:
  using AppUpdateEndToEnd::otherKey;
  using AppUpdateEndToEnd::package;
  using AppUpdateEndToEnd::publish;
  using AppUpdateEndToEnd::signArchive;
  std::string path(const std::string& sub) const { return dir / sub; }
  // A validly signed archive of build 8's folder plus `extra` entries.
  void publishWith(const std::vector<ZipEntry>& extra) {
    // The extra entries come after the real ones and keep their order, which matters when one of
    // them relies on an earlier link. Signing the finished archive with the release key means that
    // its own signature holds and the refusal has to come from what is inside.
    auto entries = zipEntriesOf(dir / "out/8/Parlune.app", "Parlune.app");
    for (const auto& e : extra) entries.push_back(e);
    const std::string zip = dir / "out/Parlune-0.1.0-8.zip";
    ASSERT_TRUE(writeZip(zip, entries));
    signArchive(zip, dir / "release.key");
    publish(zip, 8);
  }
};

// GoogleTest finds this by argument-dependent lookup and uses it in its messages; without it the
// struct would be printed as raw bytes.
void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }

const std::string escaped = "/tmp/parlune-update-escaped";

TEST_P(Refusals, LeaveTheInstalledCopyAsItWas) {
  // The path lies outside the test folder, so TearDown does not clear it. A leftover from an
  // earlier run would otherwise look like an escape.
  fs::remove_all(escaped);
  // SetUp has published a good build 8 by now; the release is spoiled over it before the
  // application can ask for it.
  GetParam().spoil(*this);
  launch(GetParam().serverOptions);
  const std::string offer = acceptOffer();
  expectRefused(GetParam().log, offer, GetParam().opensBrowser);
  EXPECT_FALSE(fs::exists(fs::symlink_status(escaped))) << "something was written outside the working folder";
  EXPECT_FALSE(fs::exists(fs::symlink_status(path("home/escaped"))));
}

// The lambda at the end turns `name` into the test's suffix, so each name must be unique and made
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    AppUpdate, Refusals,
    ::testing::Values(Refusal{"FlippedByte",
                              [](AppUpdateEndToEnd& fixture) {
                                auto& r = static_cast<Refusals&>(fixture);
                                const std::string zip = r.path("www/Parlune-0.1.0-8.zip");
                                std::string bytes = readText(zip);
                                // Flips one bit a third of the way into the served copy. The
                                // length and the .sig stay the same, so only checking the
                                // signature against the bytes can notice.
                                bytes[bytes.size() / 3] ^= 0x01;
                                writeText(zip, bytes);
                              },
                              "Update refused: signature", false},
                      Refusal{"SignedByAnotherKey",
                              [](AppUpdateEndToEnd& fixture) {
                                auto& r = static_cast<Refusals&>(fixture);
                                const std::string zip = r.path("out/8/Parlune-0.1.0-8.zip");
                                r.signArchive(zip, r.otherKey);
                                r.publish(zip, 8);
                              },
                              "Update refused: signature", false},
                      Refusal{"ClimbingPath",
                              [](AppUpdateEndToEnd& fixture) {
                                // The first ".." cancels "Parlune.app" and the others climb from
                                // the unpacking folder towards the root, where surplus ones have
                                // no effect.
                                static_cast<Refusals&>(fixture).publishWith(
                                    {{"Parlune.app/../../../../../../../../tmp/parlune-update-escaped", "x"}});
                              },
                              "Update refused: notOneApp", true},
                      Refusal{"AbsolutePath",
                              [](AppUpdateEndToEnd& fixture) {
                                static_cast<Refusals&>(fixture).publishWith({{escaped, "x"}});
                              },
                              "Update refused: notOneApp", true},
                      Refusal{"LinkToRoot",
                              [](AppUpdateEndToEnd& fixture) {
                                // Two entries work together: a link inside the application that
                                // points to "/", then a file whose path runs through it. Unpacked
                                // naively in this order, the file would land at `escaped`.
                                static_cast<Refusals&>(fixture).publishWith(
                                    {{"Parlune.app/Contents/root", "", AE_IFLNK, 0777, "/", ""},
                                     {"Parlune.app/Contents/root/tmp/parlune-update-escaped", "x"}});
                              },
                              "Update refused: notOneApp", true},
                      Refusal{"TwoApps",
                              [](AppUpdateEndToEnd& fixture) {
                                auto& r = static_cast<Refusals&>(fixture);
                                // Adds the same folder a second time under another top-level name,
                                // so the archive holds two complete applications.
                                r.publishWith(zipEntriesOf(r.path("out/8/Parlune.app"), "Other.app"));
                              },
                              "Update refused: notOneApp", true},
                      Refusal{"AnotherBundleIdentifier",
                              [](AppUpdateEndToEnd& fixture) {
                                auto& r = static_cast<Refusals&>(fixture);
                                // Packaged as build 8 and signed with the release key, so the
                                // bundle identifier is what sets it apart from the expected
                                // release.
                                r.package("8", r.path("out/other"), {"CFBundleIdentifier=app.parlune.other"});
                                r.publish(r.path("out/other/Parlune-0.1.0-8.zip"), 8);
                              },
                              "Update refused: otherApp", true},
                      Refusal{"AnotherBuild",
                              [](AppUpdateEndToEnd& fixture) {
                                auto& r = static_cast<Refusals&>(fixture);
                                r.package("9", r.path("out/9"));
                                // The manifest announces 8 while the archive contains 9.
                                // `publishedName` follows the archive's own name, so the browser
                                // is expected to open the address ending in -9.zip.
                                r.publish(r.path("out/9/Parlune-0.1.0-9.zip"), 8);
                              },
                              "Update refused: otherBuild", true},
                      Refusal{
                          "FileAddedAfterSigning",
                          [](AppUpdateEndToEnd& fixture) {
                            auto& r = static_cast<Refusals&>(fixture);
                            // `publishWith` signs the new archive correctly, so the signature
                            // refusal expected here concerns the folder's contents, which gained a
                            // file after packaging.
                            r.publishWith({{"Parlune.app/Contents/bin/added-later", "#!/bin/sh\n", AE_IFREG, 0755}});
                          },
                          "Update refused: signature", false},
                      Refusal{"DownloadCutShort", [](AppUpdateEndToEnd&) {}, "Update: the download failed", false,
                              "--cut Parlune-0.1.0-8.zip"}),
    [](const ::testing::TestParamInfo<Refusal>& refusal) { return std::string(refusal.param.name); });

TEST_F(AppUpdateEndToEnd, CancelDuringTheDownloadRemovesTheWorkingFolder) {
  launch("--slow Parlune-0.1.0-8.zip");
  acceptOffer();
  auto status = waitForDialog("Updating Parlune", 60);
  ASSERT_TRUE(status) << appLog();
  // Cancelling only counts once the archive has been requested, and the working folder must be
  // seen in use first, or finding it empty afterwards would prove nothing.
  ASSERT_TRUE(waitFor([&] { return requests().find("/Parlune-0.1.0-8.zip") != std::string::npos; }, 60));
  ASSERT_FALSE(fs::is_empty(dir / "tmp"));
  press(*status, "Escape");
  ASSERT_TRUE(waitFor([&] { return logged("Update cancelled"); }, 30)) << appLog();
  EXPECT_TRUE(waitFor([&] { return fs::is_empty(dir / "tmp"); }, 30));
  EXPECT_TRUE(waitFor([&] { return !dialog("Updating Parlune"); }, 10));
  pumpFor(2);
  EXPECT_EQ(treeSnapshot(installed), before);
  EXPECT_FALSE(logged("Update refused"));
  // The signature was never requested, so the cancel took effect before the update reached that
  // step.
  EXPECT_EQ(requests().find(".sig"), std::string::npos);
}

TEST_F(AppUpdateEndToEnd, AFolderTheUserCannotWriteWithoutPkexecFailsTheInstall) {
  launch("", "", 65534);
  const std::string offer = acceptOffer();
  // Shows that the administrator's path was tried before the failure; with no pkexec on the PATH
  // it cannot succeed.
  ASSERT_TRUE(waitFor([&] { return logged("Update: no write access, asking for an administrator"); }, 120)) << appLog();
  expectRefused("Update: the new copy could not be put in place", offer, true);
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "home/Applications/.Parlune.app.moving")));
}

TEST_F(AppUpdateEndToEnd, AReadOnlyInstallFolderOffersTheBrowserInstead) {
  const std::string folder = dir / "home/Applications";
  // Binding the folder onto itself makes it a mount of its own, which can then be made read-only
  // without affecting the rest. This stops root as well, which plain permissions would not, and it
  // holds only inside the application's namespace.
  launch("", "mount --bind '" + folder + "' '" + folder + "'; mount -o remount,bind,ro '" + folder + "'; ");
  acceptOffer();
  ASSERT_TRUE(waitFor([&] { return browserLog().find("https://localhost/" + publishedName) != std::string::npos; }, 30))
      << appLog();
  pumpFor(2);
  EXPECT_EQ(requests().find(".zip"), std::string::npos) << "the application downloaded itself";
  EXPECT_EQ(treeSnapshot(installed), before);
}

}  // namespace
}  // namespace parlune
