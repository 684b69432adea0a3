#pragma once

// A stand-in default browser and mail application, registered in a test's
// own XDG folders (never the user's): x-scheme-handler/http, https and
// text/html open stand_in_browser.py in browser mode, mailto in mail mode.
// Optionally the application's own callback scheme entry is registered the
// way the install step does it, pointing at the binary under test. What the
// stand-in was asked to open is read back from its log.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace parlune::testsupport {

class StandInBrowser {
 public:
  // `dataHome` and `configHome` are the test's XDG_DATA_HOME and XDG_CONFIG_HOME.
  StandInBrowser(const std::string& dataHome, const std::string& configHome, const std::string& script)
      : dataHome_(dataHome) {
    const std::string apps = dataHome + "/applications";
    std::filesystem::create_directories(apps);
    std::filesystem::create_directories(configHome);
    write(apps + "/parlune-test-browser.desktop",
          entry("Test browser", script + " browser %U", "x-scheme-handler/http;x-scheme-handler/https;text/html;"));
    write(apps + "/parlune-test-mail.desktop", entry("Test mail", script + " mail %U", "x-scheme-handler/mailto;"));
    mimeapps_ = configHome + "/mimeapps.list";
    defaults_ = {"x-scheme-handler/http=parlune-test-browser.desktop",
                 "x-scheme-handler/https=parlune-test-browser.desktop", "text/html=parlune-test-browser.desktop",
                 "x-scheme-handler/mailto=parlune-test-mail.desktop"};
    writeDefaults();
  }

  // The application's callback entry (data/…callback.desktop) with its
  // executable, as the install step registers it.
  void registerCallbackEntry(const std::string& templatePath, const std::string& executable) {
    std::ifstream in(templatePath);
    std::stringstream text;
    text << in.rdbuf();
    std::string entryText = text.str();
    const std::string mark = "@PARLUNE_EXECUTABLE@";
    for (auto at = entryText.find(mark); at != std::string::npos; at = entryText.find(mark))
      entryText.replace(at, mark.size(), executable);
    const std::string name = std::filesystem::path(templatePath).filename().string();
    write(dataHome_ + "/applications/" + name, entryText);
    defaults_.push_back("x-scheme-handler/app.parlune.desktop=" + name);
    writeDefaults();
  }

  // Every line the stand-in logged (JSON records).
  std::vector<std::string> records() const {
    std::vector<std::string> lines;
    std::ifstream in(dataHome_ + "/stand-in-browser.log");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::string log() const {
    std::string all;
    for (const std::string& line : records()) all += line + "\n";
    return all;
  }

 private:
  static std::string entry(const std::string& name, const std::string& exec, const std::string& types) {
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\nMimeType=" + types +
           "\nNoDisplay=true\n";
  }
  static void write(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
  }
  void writeDefaults() {
    std::string text = "[Default Applications]\n";
    for (const std::string& line : defaults_) text += line + "\n";
    write(mimeapps_, text);
  }
  std::string dataHome_;
  std::string mimeapps_;
  std::vector<std::string> defaults_;
};

}  // namespace parlune::testsupport
