// The local workspace server as the application starts it: the checked
// secret reader, the launch of the bundled server, and the listener check.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "localserver/local_server.h"
#include "platform/linux/linux_private_files.h"

namespace fs = std::filesystem;

namespace parlune {
namespace {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "parlune-ls-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  // The error_code overload keeps a failed removal from throwing out of a destructor.
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string path;
};

// The temporary stream closes at the end of its statement, so the text is written before the mode
// changes. An explicit chmod also gives the exact mode whatever the umask is.
void writeFile(const std::string& path, const std::string& text, mode_t mode) {
  std::ofstream(path) << text;
  chmod(path.c_str(), mode);
}

// Port 0 in the zeroed address makes the kernel pick an unused port, which getsockname then reads
// back. Closing the socket frees the port for the server under test.
int freePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  close(s);
  return port;
}

TEST(PrivateFiles, OnlyAnOwnerOnlyRegularFileIsRead) {
  TempDir dir;
  LinuxPrivateFiles files;
  // The mode must be exactly 0600: even the narrower 0400 is refused, as is an added execute bit.
  struct {
    const char* name;
    mode_t mode;
    bool read;
  } cases[] = {
      {"ok", 0600, true}, {"group", 0640, false}, {"world", 0644, false}, {"less", 0400, false}, {"exec", 0700, false}};
  for (const auto& c : cases) {
    std::string path = dir.path + "/" + c.name;
    writeFile(path, "secret\n", c.mode);
    EXPECT_EQ(files.readOwnerOnlyFile(path).has_value(), c.read) << c.name;
  }
  EXPECT_EQ(files.readOwnerOnlyFile(dir.path + "/ok"), "secret\n");
  // The target is the file just read successfully, so a refusal can only come from the link
  // itself.
  fs::create_symlink(dir.path + "/ok", dir.path + "/link");
  EXPECT_FALSE(files.readOwnerOnlyFile(dir.path + "/link"));
  // Mode 0600 leaves the file type as the sole reason for refusal. A plain open for reading would
  // wait for a writer.
  mkfifo((dir.path + "/fifo").c_str(), 0600);
  EXPECT_FALSE(files.readOwnerOnlyFile(dir.path + "/fifo"));  // and does not block
  EXPECT_FALSE(files.readOwnerOnlyFile(dir.path + "/missing"));
  mkdir((dir.path + "/folder").c_str(), 0600);
  EXPECT_FALSE(files.readOwnerOnlyFile(dir.path + "/folder"));
}

TEST(LocalWorkspaceServer, StartsWritesItsSecretAndListensAsUs) {
  TempDir data;
  const std::string workspace = std::string(PARLUNE_SOURCE_DIR) + "/workspace";
  ASSERT_TRUE(fs::exists(workspace + "/.venv/bin/python")) << "run scripts/setup.sh first";
  const int port = freePort();
  LinuxPrivateFiles files;
  auto env = files.environment();
  // The data folder and port replace any values inherited from the real environment, so the test
  // does not touch a workspace already in use.
  env["BRASK_DATA_DIR"] = data.path;
  env["PARLUNE_WORKSPACE_PORT"] = std::to_string(port);
  JsonBundleInfo bundle(Json{{"ParluneWorkspace", workspace}});
  auto launch = localServerLaunch(false, bundle, env);
  ASSERT_TRUE(launch);
  launch->logFile = data.path + "/desktop-server.log";  // keep the checkout clean in tests
  LinuxChildProcesses children;
  ASSERT_TRUE(children.launch(*launch));

  struct stat st {};
  ASSERT_EQ(stat(launch->logFile.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions, including setuid, setgid and
  // sticky.
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  MapEnvironment appEnv;
  appEnv.set("BRASK_DATA_DIR", data.path);
  std::optional<std::string> secret;
  // Tries at most 100 times with 50 ms pauses, about 5 seconds. Both conditions must hold because
  // the secret and the listener may appear at different moments; the listener is asked about only
  // once a secret was read.
  for (int i = 0; i < 100 && !(secret && files.loopbackListenerIsOurs(port)); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    secret = parluneLaunchSecret(appEnv, JsonBundleInfo(), files);
  }
  ASSERT_TRUE(secret) << "the server wrote no usable launch secret";
  EXPECT_GE(secret->size(), 32u);
  EXPECT_TRUE(files.loopbackListenerIsOurs(port));
  // A port with no listener must give false, which shows that the check above does not simply
  // accept any port.
  EXPECT_FALSE(files.loopbackListenerIsOurs(freePort()));

  std::ifstream pidFile(data.path + "/server.pid");
  pid_t pid = 0;
  pidFile >> pid;
  // A failed read leaves 0, and kill with 0 would signal the test's own process group.
  ASSERT_GT(pid, 1);
  kill(pid, SIGTERM);
}

TEST(LocalWorkspaceServer, MissingInterpreterFailsToStart) {
  TempDir dir;
  // The folder exists but holds no interpreter, so a launch can still be described and fails only
  // when it is started.
  JsonBundleInfo bundle(Json{{"ParluneWorkspace", dir.path}});
  auto launch = localServerLaunch(false, bundle, {});
  ASSERT_TRUE(launch);
  LinuxChildProcesses children;
  EXPECT_FALSE(children.launch(*launch));
}

}  // namespace
}  // namespace parlune
