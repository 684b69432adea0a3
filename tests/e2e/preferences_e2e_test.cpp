/*
 * Runs the JSON settings store against real files: each fixture test gets a fresh temporary tree,
 * opens a store on a folder in it, and judges the result through the store, the folder's contents
 * and the log. A second store opened on the same folder plays the next run of the program. Errors
 * are read from a capturing log sink installed before a store is opened. Two tests fork a child,
 * because a read that never returns or a kill in the middle of a write cannot be tried in the
 * test's own process. The last test touches no files and checks only how the settings directory is
 * worked out.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <vector>

#include "core/log.h"
#include "platform/linux/json_preferences.h"

namespace parlune {
namespace {

namespace fs = std::filesystem;

// Keeps log records for the fixture to inspect. The mutex is public because errors() and the tests
// that clear the list must hold it too.
class CapturingSink : public LogSink {
 public:
  void write(const LogRecord& record) override {
    std::lock_guard lock(mutex);
    records.push_back(record);
  }
  std::mutex mutex;
  std::vector<LogRecord> records;
};

// Binary mode keeps the bytes as they are, which the comparisons of damaged files rely on. A file
// that cannot be opened reads as an empty string.
std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces the whole content. The folder must already exist, and the stream is closed on return,
// so a store opened next sees the full text.
void writeText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

class JsonPreferencesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char* made = g_dir_make_tmp("parlune-prefs-XXXXXX", nullptr);
    ASSERT_NE(made, nullptr);
    root = made;
    g_free(made);
    // Only the path is set here; neither level below root is created, so a store has to make both
    // when it first writes.
    dir = root / "config" / "app.parlune.desktop";
    sink = std::make_shared<CapturingSink>();
    // Installed before a test opens its store, so errors logged while opening are captured as
    // well.
    setLogSink(sink);
  }
  void TearDown() override {
    setLogSink(nullptr);
    std::error_code ignored;
    // The error_code overload does not throw, so a failed cleanup cannot fail the test.
    fs::remove_all(root, ignored);
  }

  fs::path file() const { return dir / "preferences.json"; }
  // Sorted because directory iteration has no fixed order; a missing folder gives an empty list.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    if (fs::exists(dir))
      for (const auto& entry : fs::directory_iterator(dir)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // rfind with position 0 can match only at the start, so this is a prefix test on each name.
  std::vector<std::string> corruptFiles() const {
    std::vector<std::string> out;
    for (const auto& name : names())
      if (name.rfind("preferences.json.corrupt-", 0) == 0) out.push_back(name);
    return out;
  }
  std::vector<std::string> errors() {
    std::lock_guard lock(sink->mutex);
    std::vector<std::string> out;
    for (const auto& r : sink->records)
      if (r.level == LogLevel::error) out.push_back(r.message);
    return out;
  }

  fs::path root;
  fs::path dir;
  std::shared_ptr<CapturingSink> sink;
};

TEST_F(JsonPreferencesTest, ValuesSurviveReopeningWithTheirTypes) {
  // 9007199254740993 is 2^53 + 1, which a double cannot hold; a detour through double would give
  // back ...992. The 1.0 checks that a whole double is not turned into an integer on the way.
  const std::vector<std::pair<std::string, Json>> values = {
      {"startAfterCountdown", false},
      {"meetingPromptSeconds", 30},
      {"microphoneHelpShown", 1766000000.125},
      {"whole double", 1.0},
      {"appUpdateDismissedBuild", 9007199254740993LL},
      {"negative", -0.05},
      {"weeklyFocusNotified.5f0c", "2026-W51"},
      {"unicode", "Grüße · 日本 \"quoted\" \\ back"},
      {"empty", ""},
      {"list", Json::array({1, "two", false, nullptr})},
      {"nested", {{"a", {{"b", Json::array()}}}}},
  };
  {
    // The scope ends this store before the next one opens, so what is read below can only come
    // from disk.
    JsonPreferences store(dir.string());
    for (const auto& [key, value] : values) store.setObject(value, key);
    store.setBool(true, "removed later");
    store.removeObjectForKey("removed later");
    EXPECT_TRUE(store.saved());
  }
  JsonPreferences reopened(dir.string());
  for (const auto& [key, value] : values) {
    auto read = reopened.objectForKey(key);
    ASSERT_TRUE(read.has_value()) << key;
    EXPECT_EQ(*read, value) << key;
    // The type is compared on its own, so 1.0 coming back as the integer 1 fails even where the
    // two count as equal.
    EXPECT_EQ(read->type(), value.type()) << key;
  }
  EXPECT_EQ(reopened.objectForKey("removed later"), std::nullopt);
  EXPECT_EQ(reopened.integerForKey("whole double"), 1);
  EXPECT_EQ(reopened.doubleForKey("microphoneHelpShown"), 1766000000.125);
  EXPECT_TRUE(errors().empty());
}

TEST_F(JsonPreferencesTest, DefaultsAreNeverWrittenAndFileIsPrivate) {
  {
    JsonPreferences store(dir.string());
    // Registered defaults answer reads but must stay out of the file: after the one setBool below,
    // the file holds that key alone.
    store.registerDefaults(Json{{"startAfterCountdown", true}, {"meetingPromptSeconds", 10}});
    EXPECT_TRUE(store.boolForKey("startAfterCountdown"));
    EXPECT_FALSE(fs::exists(dir)) << "reading must not create anything";
    store.setBool(true, "notificationsAsked");
  }
  EXPECT_EQ(Json::parse(readText(file())), (Json{{"notificationsAsked", true}}));

  struct stat info {};
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions: owner read and write,
  // nothing for others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dir.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // The exact list shows that the backup exists after a single write and that no temporary file
  // remains.
  EXPECT_EQ(names(), (std::vector<std::string>{"preferences.json", "preferences.json.bak"}));
}

TEST_F(JsonPreferencesTest, WritesKeepKeysThisVersionDoesNotKnow) {
  fs::create_directories(dir);
  // The test never touches "future.setting" through the store, so finding it again at the end
  // shows that a write carries along keys nobody asked about.
  writeText(file(), R"({"future.setting": {"x": [1, 2]}, "meetingBannerTheme": "dark"})");
  {
    JsonPreferences store(dir.string());
    EXPECT_EQ(store.stringForKey("meetingBannerTheme"), "dark");
    store.setDouble(0.85, "meetingBannerOpacity");
    store.removeObjectForKey("meetingBannerTheme");
  }
  EXPECT_EQ(Json::parse(readText(file())),
            (Json{{"future.setting", {{"x", Json::array({1, 2})}}}, {"meetingBannerOpacity", 0.85}}));
}

TEST_F(JsonPreferencesTest, LeftoverTemporaryFileFromACrashIsIgnoredAndRemoved) {
  {
    JsonPreferences store(dir.string());
    store.setInteger(20, "meetingPromptSeconds");
  }
  // Plays a crash before the temporary file took the real one's place: the text is cut inside a
  // string and says 45, so reading 20 proves it was not used. Nothing is written afterwards, so
  // opening alone must remove it.
  writeText(dir / "preferences.json.tmp-Ab12Cd", R"({"meetingPromptSeconds": 45, "pagePre)");
  JsonPreferences reopened(dir.string());
  EXPECT_EQ(reopened.integerForKey("meetingPromptSeconds"), 20);
  EXPECT_EQ(names(), (std::vector<std::string>{"preferences.json", "preferences.json.bak"}));
  EXPECT_TRUE(errors().empty());
}

TEST_F(JsonPreferencesTest, TruncatedFileIsKeptAsideAndTheLastCopyRead) {
  {
    JsonPreferences store(dir.string());
    store.setBool(false, "startAfterCountdown");
    store.setString("2026-W51", "weeklyFocusNotified");
  }
  const std::string whole = readText(file());
  // Half of the text has the opening brace but not the closing one, so it cannot parse.
  const std::string torn = whole.substr(0, whole.size() / 2);
  writeText(file(), torn);

  JsonPreferences reopened(dir.string());
  EXPECT_FALSE(reopened.boolForKey("startAfterCountdown"));
  // The optional tells a stored false from an absent value, which a plain bool cannot do.
  EXPECT_EQ(reopened.objectForKey("startAfterCountdown"), Json(false));
  // This was the last value written, so the backup has to be as new as the file and not one write
  // behind.
  EXPECT_EQ(reopened.stringForKey("weeklyFocusNotified"), "2026-W51");

  auto aside = corruptFiles();
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(readText(dir / aside[0]), torn);
  EXPECT_EQ(Json::parse(readText(file())), Json::parse(whole)) << "a sound file is put back";
  EXPECT_EQ(errors(), (std::vector<std::string>{"Preferences file damaged; kept aside, last copy restored"}));
}

TEST_F(JsonPreferencesTest, DamagedFileWithoutCopyGivesDefaults) {
  // Two of these are valid JSON but not an object, and count as damage all the same.
  const std::vector<std::pair<const char*, std::string>> damaged = {
      {"empty", ""},
      {"garbage", "\x01\x02 not json"},
      {"not an object", "[1, 2, 3]"},
      {"a bare string", "\"startAfterCountdown\""},
      {"cut inside a string", "{\"meetingBannerTheme\": \"sla"},
  };
  for (const auto& [name, text] : damaged) {
    // Clears the backup and the set-aside file of the previous case; otherwise a copy could be
    // restored and the count below would not be 1.
    fs::remove_all(dir);
    fs::create_directories(dir);
    writeText(file(), text);
    {
      std::lock_guard lock(sink->mutex);
      sink->records.clear();
    }
    JsonPreferences store(dir.string());
    store.registerDefaults(Json{{"startAfterCountdown", true}});
    EXPECT_TRUE(store.boolForKey("startAfterCountdown")) << name;
    EXPECT_EQ(store.objectForKey("meetingBannerTheme"), std::nullopt) << name;
    auto aside = corruptFiles();
    ASSERT_EQ(aside.size(), 1u) << name;
    EXPECT_EQ(readText(dir / aside[0]), text) << name;
    EXPECT_EQ(errors(), (std::vector<std::string>{"Preferences file damaged; kept aside, defaults used"})) << name;
    // Writing goes on from an empty store: the file then holds only this key, with neither the
    // registered default nor any of the damaged text.
    store.setBool(true, "pagePrerolls");
    EXPECT_EQ(Json::parse(readText(file())), (Json{{"pagePrerolls", true}})) << name;
  }
}

// What is found where the settings file should be is read only when it is a
// regular file of a sane size; anything else counts as damaged, and opening
// returns at once. Each case runs in a child, so a reader that blocks or
// reads without end fails the case instead of the whole run.
TEST_F(JsonPreferencesTest, OnlyARegularFileOfBoundedSizeIsRead) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> place;
  };
  // Opening a FIFO for reading waits for a writer, and /dev/zero never ends. The 2 MB object is
  // valid JSON, so only its size speaks against it.
  const Case cases[] = {
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
      {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"a folder", [](const fs::path& p) { fs::create_directories(p); }},
      {"an object of 2 MB",
       [](const fs::path& p) { writeText(p, "{\"pagePrerolls\": \"" + std::string(2 * 1024 * 1024, 'x') + "\"}"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    c.place(file());
    const pid_t child = fork();
    if (child == 0) {
      setLogSink(nullptr);
      JsonPreferences store(dir.string());
      // _exit skips the test framework's exit handlers and the store's destructor in the child.
      // Status 0 means the key was not found, so the content was not taken over.
      _exit(store.objectForKey("pagePrerolls") == std::nullopt ? 0 : 1);
    }
    int status = 0;
    bool ended = false;
    // waitpid with WNOHANG returns 0 while the child runs. 200 polls of 50 ms give it about 10
    // seconds.
    for (int i = 0; i < 200 && !ended; ++i) {
      ended = waitpid(child, &status, WNOHANG) == child;
      if (!ended) usleep(50 * 1000);
    }
    // A stuck child is killed and then reaped, so it does not outlive its case.
    if (!ended) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
    }
    ASSERT_TRUE(ended) << "opening the settings did not return";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Whatever was there is kept aside and a sound file takes its place.
    EXPECT_EQ(corruptFiles().size(), 1u);
    // symlink_status looks at the link itself, so a link left in place would not pass as a regular
    // file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file())));
  }
}

TEST_F(JsonPreferencesTest, SecondDamageKeepsBothDamagedFiles) {
  fs::create_directories(dir);
  writeText(file(), "{");
  { JsonPreferences first(dir.string()); }
  writeText(file(), "}");
  { JsonPreferences second(dir.string()); }
  // The two damages come right after each other, so the set-aside names must differ or the second
  // would replace the first.
  EXPECT_EQ(corruptFiles().size(), 2u);
}

TEST_F(JsonPreferencesTest, KilledWhileWritingLeavesAWholeFile) {
  // A child rewrites the store as fast as it can and is killed at some point
  // in the middle; whatever was on disk must be one whole generation.
  const std::string filler(20000, 'x');
  for (int round = 0; round < 6; ++round) {
    // Every round starts from an empty store, so a kill before the first pair
    // is written cannot pair this round's counter with the last round's mirror.
    std::error_code ec;
    fs::remove(file(), ec);
    fs::remove(fs::path(file().string() + ".bak"), ec);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      JsonPreferences store(dir.string());
      store.setString(filler, "filler");
      // Never leaves the loop; only SIGKILL ends the child. Counter is written before mirror, so
      // with i = 7 the disk holds 7 and 6 after the first write and 7 and 7 after the second.
      for (long long i = 0;; ++i) {
        store.setInteger(i, "counter");
        store.setInteger(i, "mirror");
      }
    }
    // The delay grows from 20 ms in round 0 to 95 ms in round 5, so the kills land at different
    // points.
    g_usleep(static_cast<gulong>(20000 + round * 15000));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);

    {
      std::lock_guard lock(sink->mutex);
      sink->records.clear();
    }
    JsonPreferences store(dir.string());
    EXPECT_TRUE(corruptFiles().empty()) << round;
    EXPECT_TRUE(errors().empty()) << round;
    // A kill before the first write leaves no filler, which is fine; a filler that is there must
    // be complete.
    if (auto filled = store.stringForKey("filler")) {
      EXPECT_EQ(*filled, filler) << round;
    }
    const long long counter = store.integerForKey("counter");
    const long long mirror = store.integerForKey("mirror");
    EXPECT_TRUE(mirror == counter || mirror == counter - 1) << round << ": " << counter << " " << mirror;
    for (const auto& name : names()) EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
  }
}

TEST_F(JsonPreferencesTest, FailedWriteIsReportedAndKeptInMemory) {
  fs::create_directories(root / "config");
  // A regular file at the folder's path makes creating the folder fail, and with it the save.
  writeText(dir, "a file where the folder should be");
  JsonPreferences store(dir.string());
  store.setBool(true, "menuBarIntroShown");
  EXPECT_FALSE(store.saved());
  EXPECT_TRUE(store.boolForKey("menuBarIntroShown"));
  EXPECT_EQ(errors(), (std::vector<std::string>{"Preferences could not be saved"}));

  // Once the folder can be made, the next write saves everything held.
  fs::remove(dir);
  // The value equals the one already held in memory, so the store must write again after a failed
  // save even though nothing changed.
  store.setBool(true, "menuBarIntroShown");
  EXPECT_TRUE(store.saved());
  EXPECT_EQ(Json::parse(readText(file())), (Json{{"menuBarIntroShown", true}}));
}

TEST_F(JsonPreferencesTest, InvalidUtf8IsWrittenReplacedRatherThanThrown) {
  {
    JsonPreferences store(dir.string());
    store.setString("ok", "before");
    store.setString("bad \xff\xfe end", "weeklyFocusNotified.x");
    EXPECT_TRUE(store.saved());
  }
  JsonPreferences reopened(dir.string());
  EXPECT_EQ(reopened.stringForKey("before"), "ok");
  // The bytes FF and FE never occur in UTF-8. Each one becomes U+FFFD, which is EF BF BD, so two
  // bad bytes give two replacements.
  EXPECT_EQ(reopened.stringForKey("weeklyFocusNotified.x"), "bad \xEF\xBF\xBD\xEF\xBF\xBD end");
}

TEST_F(JsonPreferencesTest, ExistingFolderIsMadePrivate) {
  // The chmod that follows sets 0755 whatever the umask is, so 0700 at the end must come from the
  // store.
  fs::create_directories(dir);
  ::chmod(dir.c_str(), 0755);
  JsonPreferences store(dir.string());
  store.setBool(true, "notificationsAsked");
  struct stat info {};
  ASSERT_EQ(::stat(dir.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(JsonPreferencesDirectory, FollowsTheConfigurationHome) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::string> bundle;
    std::string expected;
  };
  // A trailing slash is not doubled, and an empty or relative XDG_CONFIG_HOME gives way to
  // HOME/.config. A bundle that is absent, empty, ".." or a path falls back to app.parlune, so the
  // result stays inside the configuration home.
  const std::vector<Case> cases = {
      {{{"XDG_CONFIG_HOME", "/x/conf"}, {"HOME", "/home/u"}}, "app.parlune.desktop", "/x/conf/app.parlune.desktop"},
      {{{"XDG_CONFIG_HOME", "/x/conf/"}, {"HOME", "/home/u"}}, "app.parlune.desktop", "/x/conf/app.parlune.desktop"},
      {{{"HOME", "/home/u"}}, "app.parlune.desktop", "/home/u/.config/app.parlune.desktop"},
      {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/u"}}, "a.b", "/home/u/.config/a.b"},
      {{{"XDG_CONFIG_HOME", "relative/conf"}, {"HOME", "/home/u"}}, "a.b", "/home/u/.config/a.b"},
      {{{"HOME", "/home/u"}}, std::nullopt, "/home/u/.config/app.parlune"},
      {{{"HOME", "/home/u"}}, "", "/home/u/.config/app.parlune"},
      {{{"HOME", "/home/u"}}, "..", "/home/u/.config/app.parlune"},
      {{{"HOME", "/home/u"}}, "../../etc", "/home/u/.config/app.parlune"},
  };
  for (const auto& c : cases) {
    MapEnvironment env(c.env);
    EXPECT_EQ(JsonPreferences::defaultDirectory(env, c.bundle), c.expected) << c.expected;
  }
}

}  // namespace
}  // namespace parlune
