// Downloads and printing end to end, in this process: the real web view and
// main window, the downloads and printing components on their WebKitGTK and
// GTK backends, GTK's own save and print dialogs answered as a user would,
// GTK's print-to-file backend, and the bundled workspace server offering the
// files and documents (its /files/ page).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app_process_support.h"
#include "app_web_test_support.h"
#include "main/recording_page_messages.h"
#include "navigation/desktop_service.h"
#include "platform/linux/glib_loop.h"
#include "platform/linux/gtk_main_window.h"
#include "platform/linux/gtk_save_panels.h"
#include "platform/linux/linux_download_files.h"
#include "platform/linux/system_random.h"
#include "platform/linux/webkit_downloads.h"
#include "platform/linux/webkit_print_views.h"
#include "platform/linux/webkit_web_view.h"
#include "support/environment.h"
#include "support/gtk_dialogs.h"
#include "transfers/downloads.h"
#include "transfers/printing.h"

namespace parlune {
namespace {

namespace fs = std::filesystem;
using testing::AppSession;
using testing::childProcesses;
using testing::fileText;
using testsupport::DialogAnswers;
using testsupport::messageText;
using testsupport::windowTitle;

constexpr std::size_t heldHalf = 256 * 1024;
const std::string notesText = "Parlune notes: week 3, speaking practice.\n";

// A port nobody listens on now.
int freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

unsigned modeOf(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// The names in `folder`.
std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string command(const std::string& line) {
  std::string out;
  if (FILE* pipe = popen(line.c_str(), "r")) {
    char chunk[4096];
    for (std::size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
    pclose(pipe);
  }
  return out;
}

// Forwards downloads to the component and notes how each one ended.
class ObservedDownloads : public WebDownloads {
 public:
  explicit ObservedDownloads(WebDownloads& real) : real_(real) {}
  void setEvents(DownloadEvents events) override {
    auto failed = events.failed;
    events.failed = [this, failed](DownloadID id, const DownloadError& error) {
      failures.push_back(error.code);
      if (failed) failed(id, error);
    };
    auto finished = events.finished;
    events.finished = [this, finished](DownloadID id) {
      ++finishes;
      if (finished) finished(id);
    };
    real_.setEvents(std::move(events));
  }
  void cancel(DownloadID id) override { real_.cancel(id); }
  std::vector<int> failures;
  int finishes = 0;

 private:
  WebDownloads& real_;
};

// Forwards print views, counting them; can hold a view's finished load back.
class ObservedPrintViews : public PrintViews {
 public:
  explicit ObservedPrintViews(PrintViews& real) : real_(real) {}
  std::unique_ptr<PrintView> make(const std::string& html, PrintViewEvents events) override {
    documents.push_back(html.size());
    auto finish = events.didFinish;
    events.didFinish = [this, finish] {
      if (holdLoads) {
        heldLoad = true;
        return;
      }
      if (finish) finish();
    };
    return real_.make(html, std::move(events));
  }
  std::vector<std::size_t> documents;  // the size of each document given a view
  bool holdLoads = false;
  bool heldLoad = false;

 private:
  PrintViews& real_;
};

class PageDownloadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::gtkReady()) PARLUNE_ENVIRONMENT_MISSING("no display");
    if (!testing::workspaceReady()) PARLUNE_ENVIRONMENT_MISSING("workspace environment missing (run scripts/setup.sh)");
    session = std::make_unique<AppSession>();
    // The server on a port of its own: the application's port stays free
    // for tests that run the whole application.
    session->serverPort = freePort();
    origin = "http://127.0.0.1:" + std::to_string(session->serverPort);
    filesPage = origin + "/files/";
    service = DesktopService(origin);
    // The engine and GTK write under these; none of the user's own.
    for (const auto& [key, value] : session->environment()) {
      if (key == "HOME" || key.rfind("XDG_", 0) == 0) setenv(key.c_str(), value.c_str(), 1);
    }
    unsetenv("GTK_USE_PORTAL");
    folder = session->root + "/saved";
    fs::create_directories(folder);
    session->startServer();
    ASSERT_TRUE(testing::waitFor([&] { return session->serverPID().has_value(); }, 20)) << "workspace did not start";

    web = std::make_unique<WebKitPageView>(WebKitViewOptions{});
    window = std::make_unique<GtkMainWindow>(web->widget(), GtkMainWindowOptions{});
    webDownloads = std::make_unique<WebKitDownloads>(webkit_web_view_get_context(web->view()));
    observed = std::make_unique<ObservedDownloads>(*webDownloads);
    panels.parent = window->window();
    printViews.parent = window->window();
    downloads = std::make_unique<Downloads>(Downloads::Services{*observed, panels, files, *window, random}, service);
    printing = std::make_unique<Printing>(Printing::Services{observedPrints, timers, *window});

    // What the application does for the page: the print flag, the channel,
    // and print requests from the service's main frame.
    web->addUserScript(UserScript{"window.parluneDesktopPrints = true;"});
    web->addMessageChannel("parluneCapture");
    WebViewEvents events;
    events.message = [this](const PageMessage& message) {
      if (!message.mainFrame || !service.contains(message.frameURL)) return;
      messages.push_back(message.body);
      if (auto html = desktopPrintHTML(message.body)) printing->printPage(*html);
    };
    events.didFinish = [this] { ++loads; };
    events.didFailLoad = [this](const WebLoadError& error, bool) { loadFailures.push_back(error); };
    web->setEvents(std::move(events));

    answers.add([this](GtkWindow* w) {  // the alerts: read, then OK
      if (!GTK_IS_MESSAGE_DIALOG(w) || gtk_window_get_transient_for(w) != window->window()) return false;
      const auto text = messageText(GTK_MESSAGE_DIALOG(w));
      if (text.text.find("already exists") != std::string::npos) return false;
      alerts.push_back(text.text + " / " + text.secondary);
      gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_OK);
      return true;
    });
    answers.add([this](GtkWindow* w) {  // asked before replacing a file: Replace
      if (!GTK_IS_MESSAGE_DIALOG(w)) return false;
      if (messageText(GTK_MESSAGE_DIALOG(w)).text.find("already exists") == std::string::npos) return false;
      ++replaceQuestions;
      gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_ACCEPT);
      return true;
    });
    answers.add([this](GtkWindow* w) {  // the save dialog
      if (!GTK_IS_FILE_CHOOSER_DIALOG(w)) return false;
      gchar* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(w));
      saveDialogs.push_back({windowTitle(w), name ? name : "",
                             gtk_window_get_modal(w) && gtk_window_get_transient_for(w) == window->window()});
      g_free(name);
      if (saveAs.empty()) {
        gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_CANCEL);
      } else {
        if (!testsupport::saveInDialog(w, saveIn.empty() ? folder : saveIn,
                                       saveAs == "=" ? saveDialogs.back().name : saveAs)) {
          saveDialogs.pop_back();  // seen again on the next look
          return false;
        }
      }
      return true;
    });

    window->show();
    web->load(*Url::parse(filesPage), 30);
    ASSERT_TRUE(testing::pumpUntil([&] { return loads > 0; }, 30)) << "the files page did not load";
  }

  void TearDown() override {
    printing.reset();
    downloads.reset();
    webDownloads.reset();
    observed.reset();
    window.reset();
    web.reset();
    session.reset();
  }

  void click(const std::string& id) { web->evaluate("document.getElementById('" + id + "').click();"); }
  void post(const std::string& script) { web->evaluate(script); }

  // Runs the page's script, then waits until a marker message posted after
  // it arrived (so everything the script posted before has been handled).
  void postAndSettle(const std::string& script) {
    const std::string marker = "settled-" + std::to_string(++markers);
    post(script + "; window.webkit.messageHandlers.parluneCapture.postMessage({marker: '" + marker + "'});");
    ASSERT_TRUE(testing::pumpUntil(
        [&] {
          for (const Json& m : messages)
            if (m.is_object() && m.value("marker", "") == marker) return true;
          return false;
        },
        30));
  }

  // A request to the workspace server from outside the web view.
  std::string serverGet(const std::string& path) const {
    return command("python3 -c 'import sys, urllib.request; sys.stdout.write(urllib.request.urlopen(\"" + filesPage +
                   path + "\", timeout=20).read().decode())'");
  }

  std::vector<std::string> serverHits() {
    std::vector<std::string> hits;
    if (auto parsed = parseJson(serverGet("hits")); parsed && parsed->is_array())
      for (const Json& h : *parsed) hits.push_back(h.get<std::string>());
    return hits;
  }

  struct SaveDialog {
    std::string title;
    std::string name;
    bool modalOnWindow;
  };

  std::unique_ptr<AppSession> session;
  std::string origin;
  std::string filesPage;
  std::string folder;
  DesktopService service;
  GLibTimers timers;
  SystemRandom random;
  LinuxDownloadFiles files;
  GtkSavePanels panels;
  WebKitPrintViews printViews;
  ObservedPrintViews observedPrints{printViews};
  std::unique_ptr<WebKitPageView> web;
  std::unique_ptr<GtkMainWindow> window;
  std::unique_ptr<WebKitDownloads> webDownloads;
  std::unique_ptr<ObservedDownloads> observed;
  std::unique_ptr<Downloads> downloads;
  std::unique_ptr<Printing> printing;
  DialogAnswers answers;

  // What the user does in the save dialog: the name typed ("" cancels, "="
  // keeps the suggested one) and the folder (the test's own when empty).
  std::string saveAs = "=";
  std::string saveIn;
  std::vector<SaveDialog> saveDialogs;
  int replaceQuestions = 0;
  std::vector<std::string> alerts;
  std::vector<Json> messages;
  int loads = 0;
  int markers = 0;
  std::vector<WebLoadError> loadFailures;
};

// ---- downloads ----

TEST_F(PageDownloadsTest, EveryKindOfDownloadIsAskedForAndSavedOwnerOnly) {
  const struct {
    const char* element;
    const char* suggested;
    const char* saveAs;
    std::string startsWith;
  } cases[] = {
      {"notes", "notes.txt", "my notes.txt", notesText},                 // a link with the download attribute
      {"report", "report.pdf", "report.pdf", "%PDF-"},                   // an attachment the engine could show
      {"summary", "summary.csv", "week 3.csv", "week,minutes\n3,12\n"},  // a blob the page made
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.element);
    saveAs = c.saveAs;
    const std::size_t dialogs = saveDialogs.size();
    click(c.element);
    const std::string saved = folder + "/" + c.saveAs;
    ASSERT_TRUE(testing::pumpUntil([&] { return fs::exists(saved) && observed->finishes > 0; }, 30))
        << "nothing saved: " << saveDialogs.size() << " dialogs, " << observed->failures.size() << " failures, "
        << namesIn(folder).size() << " names, " << downloads->downloads().size() << " running";
    ASSERT_EQ(saveDialogs.size(), dialogs + 1);
    EXPECT_EQ(saveDialogs.back().title, "Save your Parlune file");
    EXPECT_EQ(saveDialogs.back().name, c.suggested);
    EXPECT_TRUE(saveDialogs.back().modalOnWindow);
    EXPECT_EQ(fileText(saved).rfind(c.startsWith, 0), 0u);
    EXPECT_EQ(modeOf(saved), 0600u);
    observed->finishes = 0;
  }
  EXPECT_EQ(namesIn(folder), (std::vector<std::string>{"my notes.txt", "report.pdf", "week 3.csv"}));
  EXPECT_TRUE(alerts.empty());
  // The attachment's page load became a download: the page stays and the
  // ending is told apart from a failure.
  EXPECT_EQ(web->url()->string(), filesPage);
  ASSERT_TRUE(testing::pumpUntil([&] { return !loadFailures.empty(); }, 10));
  for (const WebLoadError& failure : loadFailures) EXPECT_TRUE(failure.becameDownload) << failure.description;
}

TEST_F(PageDownloadsTest, AnExistingFileIsReplacedOnlyOnceTheDownloadIsComplete) {
  const std::string saved = folder + "/held.bin";
  { std::ofstream(saved) << "the old recording"; }
  click("held");
  // Halfway: the new file grows in a private folder beside the old one.
  std::string working;
  ASSERT_TRUE(testing::pumpUntil(
      [&] {
        for (const std::string& name : namesIn(folder)) {
          if (name.rfind(".parlune-", 0) != 0) continue;
          // The engine writes beside the file it was given until the transfer is done.
          for (const std::string& inner : namesIn(folder + "/" + name)) {
            std::error_code ec;
            if (inner.rfind("parlune.download", 0) == 0 &&
                fs::file_size(folder + "/" + name + "/" + inner, ec) >= heldHalf) {
              working = folder + "/" + name;
              return true;
            }
          }
        }
        return false;
      },
      30))
      << "no working file: " << [&] {
           std::string all;
           for (const std::string& name : namesIn(folder)) {
             all += name + " [";
             for (const std::string& inner : namesIn(folder + "/" + name)) all += inner + " ";
             all += "] ";
           }
           return all;
         }();
  EXPECT_EQ(replaceQuestions, 1) << "the dialog asks before replacing";
  EXPECT_EQ(modeOf(working), 0700u);
  EXPECT_EQ(fileText(saved), "the old recording");

  serverGet("release");
  ASSERT_TRUE(testing::pumpUntil([&] { return fs::file_size(saved) == 2 * heldHalf; }, 30));
  EXPECT_EQ(modeOf(saved), 0600u);
  EXPECT_EQ(namesIn(folder), std::vector<std::string>{"held.bin"});
  EXPECT_TRUE(alerts.empty());
}

TEST_F(PageDownloadsTest, ABrokenDownloadLeavesTheOldFileAndSaysSo) {
  const std::string saved = folder + "/broken.bin";
  { std::ofstream(saved) << "the old recording"; }
  click("broken");
  ASSERT_TRUE(testing::pumpUntil([&] { return !alerts.empty(); }, 60)) << "no alert: " << [&] {
    std::string all;
    for (const std::string& name : namesIn(folder)) {
      all += name + " [";
      for (const std::string& inner : namesIn(folder + "/" + name))
        all += inner + " " + std::to_string(fs::file_size(folder + "/" + name + "/" + inner)) + " ";
      all += "] ";
    }
    return all;
  }() << observed->failures.size() << " " << observed->finishes;
  EXPECT_EQ(alerts[0], "The file could not be saved / Try downloading it again. Nothing in Parlune was changed.");
  EXPECT_EQ(fileText(saved), "the old recording");
  EXPECT_EQ(namesIn(folder), std::vector<std::string>{"broken.bin"});
}

TEST_F(PageDownloadsTest, ARedirectToAnotherHostIsCancelledWithoutAsking) {
  click("away");
  ASSERT_TRUE(testing::pumpUntil([&] { return !observed->failures.empty(); }, 30)) << "the download did not end";
  EXPECT_EQ(observed->failures, std::vector<int>{downloadCancelledCode});
  // The redirect was followed by the engine, so the file did come from the other host.
  const std::vector<std::string> hits = serverHits();
  EXPECT_EQ(std::count(hits.begin(), hits.end(), "report.pdf"), 1);
  EXPECT_TRUE(saveDialogs.empty());
  EXPECT_TRUE(alerts.empty());
  EXPECT_TRUE(namesIn(folder).empty());
}

TEST_F(PageDownloadsTest, AFolderWhereNothingCanBeSavedIsRefusedWithItsAlert) {
  // A folder the user cannot write to (root writes anywhere on a writable
  // file system, so root gets one on a file system that takes no files).
  std::string locked = session->root + "/locked";
  fs::create_directories(locked);
  chmod(locked.c_str(), 0555);
  if (access(locked.c_str(), W_OK) == 0) locked = "/proc";
  saveIn = locked;
  click("notes");
  ASSERT_TRUE(testing::pumpUntil([&] { return !alerts.empty(); }, 30)) << "no alert";
  EXPECT_EQ(alerts,
            std::vector<std::string>{"The file could not be saved / Choose a folder where you can save files."});
  ASSERT_TRUE(testing::pumpUntil([&] { return !observed->failures.empty(); }, 10));
  EXPECT_EQ(observed->failures, std::vector<int>{downloadCancelledCode});
  EXPECT_FALSE(fs::exists(locked + "/notes.txt"));
  chmod((session->root + "/locked").c_str(), 0700);
  EXPECT_TRUE(namesIn(session->root + "/locked").empty());
}

TEST_F(PageDownloadsTest, ANameThatClimbsOutOfTheFolderSavesInsideIt) {
  post("location.href = '/files/named?name=' + encodeURIComponent('../x');");
  ASSERT_TRUE(testing::pumpUntil([&] { return fs::exists(folder + "/x"); }, 30));
  ASSERT_EQ(saveDialogs.size(), 1u);
  EXPECT_EQ(saveDialogs[0].name, "x");
  EXPECT_EQ(fileText(folder + "/x"), notesText);
  EXPECT_FALSE(fs::exists(session->root + "/x"));
}

TEST_F(PageDownloadsTest, CancellingTheSaveDialogLeavesNothing) {
  saveAs = "";
  click("report");
  ASSERT_TRUE(testing::pumpUntil([&] { return !observed->failures.empty(); }, 30));
  EXPECT_EQ(observed->failures, std::vector<int>{downloadCancelledCode});
  EXPECT_EQ(saveDialogs.size(), 1u);
  EXPECT_TRUE(alerts.empty());
  EXPECT_TRUE(namesIn(folder).empty());
}

// ---- printing ----

class PagePrintingTest : public PageDownloadsTest {
 protected:
  void SetUp() override {
    PageDownloadsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    pdf = session->root + "/printed.pdf";
    // The print dialog runs a main loop of its own: what the user does in
    // it happens here, look by look, until the rule answers it.
    answers.add([this](GtkWindow* w) {
      if (!GTK_IS_PRINT_UNIX_DIALOG(w)) return false;
      if (seenPrintDialog != w) {
        ++printDialogs;
        printDialogModal = gtk_window_get_modal(w) && gtk_window_get_transient_for(w) == window->window();
      }
      seenPrintDialog = w;
      return inPrintDialog(GTK_PRINT_UNIX_DIALOG(w));
    });
  }

  static std::string printScript(const std::string& htmlExpression) {
    return "window.webkit.messageHandlers.parluneCapture.postMessage({print: {html: " + htmlExpression + "}})";
  }

  // Prints to the PDF file (true once the dialog is answered).
  bool printToFile(GtkPrintUnixDialog* dialog) {
    if (!testsupport::choosePrintToFile(dialog, pdf)) return false;  // the printer is not listed yet
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    return true;
  }

  std::string pdf;
  int printDialogs = 0;
  GtkWindow* seenPrintDialog = nullptr;  // compared only
  bool printDialogModal = false;
  std::function<bool(GtkPrintUnixDialog*)> inPrintDialog = [this](GtkPrintUnixDialog* d) { return printToFile(d); };
};

TEST_F(PagePrintingTest, TheDocumentPrintsToAPdfWithoutItsScriptsLinksOrNetwork) {
  click("print");
  ASSERT_TRUE(testing::pumpUntil([&] { return !printing->busy() && printDialogs == 1; }, 60)) << "the job did not end";
  ASSERT_TRUE(testing::pumpUntil([&] { return fs::exists(pdf) && fs::file_size(pdf) > 0; }, 30)) << "no PDF";
  EXPECT_TRUE(printDialogModal);
  // The PDF's text with every run of white space (line ends included) as one space.
  std::string text;
  for (const char c : command("pdftotext '" + pdf + "' - 2>/dev/null")) {
    const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\f';
    if (!space) {
      text += c;
    } else if (!text.empty() && text.back() != ' ') {
      text += ' ';
    }
  }
  EXPECT_NE(text.find("Parlune weekly summary"), std::string::npos) << text;
  EXPECT_NE(text.find("Practised twelve minutes of spoken English."), std::string::npos) << "the script ran: " << text;
  EXPECT_EQ(text.find("The script ran"), std::string::npos);
  EXPECT_NE(command("pdfinfo '" + pdf + "'").find("(A4)"), std::string::npos);
  // Neither the redirect, the link nor the image reached the network.
  const std::vector<std::string> hits = serverHits();
  EXPECT_EQ(std::count(hits.begin(), hits.end(), "followed"), 0);
  EXPECT_EQ(std::count(hits.begin(), hits.end(), "beacon"), 0);
  EXPECT_TRUE(alerts.empty());
}

TEST_F(PagePrintingTest, OneJobAtATimeAndOnlyDocumentsWithinTheLimit) {
  // While the first dialog is open the page asks again; the dialog is
  // cancelled once that request has been handled.
  std::optional<std::size_t> viewsWhileOpen;
  int step = 0;
  inPrintDialog = [&](GtkPrintUnixDialog* dialog) {
    if (printDialogs > 1) {  // the third request's dialog: cancelled at once
      gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
      return true;
    }
    if (step == 0) {
      post(printScript("'<p>second</p>'") +
           "; window.webkit.messageHandlers.parluneCapture.postMessage({marker: 'during'})");
      step = 1;
    }
    const bool heard = std::any_of(messages.begin(), messages.end(),
                                   [](const Json& m) { return m.is_object() && m.value("marker", "") == "during"; });
    if (!heard) return false;
    viewsWhileOpen = observedPrints.documents.size();
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    return true;
  };
  // 4,000,001 bytes is one too many; exactly 4,000,000 is printed.
  postAndSettle(printScript("'<p>x</p>' + 'a'.repeat(4000001 - 8)"));
  EXPECT_TRUE(observedPrints.documents.empty());
  postAndSettle(printScript("'<p>x</p>' + 'b'.repeat(4000000 - 8)"));
  ASSERT_EQ(observedPrints.documents, std::vector<std::size_t>{4000000});
  ASSERT_TRUE(testing::pumpUntil([&] { return viewsWhileOpen.has_value() && !printing->busy(); }, 90))
      << "the first job did not end";
  EXPECT_EQ(*viewsWhileOpen, 1u) << "a second job started while the dialog was open";
  EXPECT_EQ(printDialogs, 1);

  // Cancelled: no alert, and the next request works again.
  postAndSettle(printScript("'<p>third</p>'"));
  ASSERT_TRUE(testing::pumpUntil([&] { return printDialogs == 2 && !printing->busy(); }, 60));
  EXPECT_EQ(observedPrints.documents.size(), 2u);
  EXPECT_TRUE(alerts.empty());
}

TEST_F(PagePrintingTest, AWebProcessThatDiesBeforeTheDialogOpensShowsTheAlert) {
  const std::vector<int> before = childProcesses(getpid(), "WebKitWebProces");
  observedPrints.holdLoads = true;  // the document is loaded, the dialog not yet started
  postAndSettle(printScript("'<p>Week 3</p>'"));
  ASSERT_TRUE(testing::pumpUntil([&] { return observedPrints.heldLoad; }, 60));
  std::vector<int> added;
  for (int pid : childProcesses(getpid(), "WebKitWebProces"))
    if (std::find(before.begin(), before.end(), pid) == before.end()) added.push_back(pid);
  ASSERT_EQ(added.size(), 1u) << "the document's own web process";
  kill(added[0], SIGKILL);
  ASSERT_TRUE(testing::pumpUntil([&] { return !alerts.empty(); }, 30)) << "no alert";
  EXPECT_EQ(alerts,
            std::vector<std::string>{"The page could not be printed / Try Save as PDF again. Nothing in Parlune "
                                     "was changed."});
  EXPECT_FALSE(printing->busy());
  EXPECT_EQ(printDialogs, 0);
}

}  // namespace
}  // namespace parlune
