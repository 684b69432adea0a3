#pragma once

// Pieces for running one real call against the running application: a
// private X desktop (Xvfb with openbox) the application draws on, the nudge
// panel found and clicked on it with the X tools, a tone for the fake
// microphone, the page's event log read as JSON, and the WAV takes the page
// stores. Header-only, so that the latency benchmark can use it too.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.h"
#include "e2e/app_process_support.h"
#include "support/x_session.h"

namespace parlune::testing {

// The titles of the two nudges' panel windows.
inline constexpr const char* startNudgeTitle = "Parlune · Speaking moment?";
inline constexpr const char* endNudgeTitle = "Parlune · Finish recording?";

inline double wallClock() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A private X display with a window manager, for one test.
class CallDesktop {
 public:
  // "" when it runs, else why not.
  std::string start() { return x_.start({.windowManager = true}); }

  const std::string& display() const { return x_.display(); }

  // Runs an X tool against this display; its standard output ("" on failure).
  std::string run(const std::vector<std::string>& argv) const { return x_.run(argv).value_or(""); }

  // The mapped window with exactly this title.
  std::optional<unsigned long> visibleWindow(const std::string& title) const {
    const std::string out =
        run({"xdotool", "search", "--onlyvisible", "--name", "^" + testsupport::regexQuoted(title) + "$"});
    if (out.empty()) return std::nullopt;
    return std::stoul(out.substr(0, out.find('\n')));
  }

  struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
  };
  std::optional<Geometry> geometry(unsigned long window) const {
    const std::string out = run({"xwininfo", "-id", std::to_string(window)});
    const auto field = [&](const std::string& name) -> std::optional<int> {
      const auto at = out.find(name);
      if (at == std::string::npos) return std::nullopt;
      return std::atoi(out.c_str() + at + name.size());
    };
    const auto x = field("Absolute upper-left X:"), y = field("Absolute upper-left Y:");
    const auto w = field("Width:"), h = field("Height:");
    if (!x || !y || !w || !h) return std::nullopt;
    return Geometry{*x, *y, *w, *h};
  }

  // A button takes a click only after the pointer entered it, so the pointer
  // moves onto the spot even when a new window appeared under it.
  void click(int x, int y) const {
    run({"xdotool", "mousemove", "--sync", std::to_string(x + 5), std::to_string(y + 5)});
    run({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)});
    run({"xdotool", "click", "1"});
  }

  // Clicks the nudge card's secondary button (the one beside the filled
  // primary button) in the panel window. The buttons are found on a picture
  // of the window: the primary button is the widest run of one colour in the
  // lower half that is neither the card's background nor as wide as the
  // countdown bar; the secondary button starts just to its right.
  bool clickSecondaryButton(unsigned long window, const std::string& scratch) const {
    const std::optional<Geometry> where = geometry(window);
    if (!where) return false;
    run({"import", "-window", std::to_string(window), scratch});
    GdkPixbuf* image = gdk_pixbuf_new_from_file(scratch.c_str(), nullptr);
    if (!image) return false;
    const int width = gdk_pixbuf_get_width(image), height = gdk_pixbuf_get_height(image);
    const int stride = gdk_pixbuf_get_rowstride(image), channels = gdk_pixbuf_get_n_channels(image);
    const guchar* pixels = gdk_pixbuf_get_pixels(image);
    const auto colour = [&](int x, int y) {
      const guchar* p = pixels + y * stride + x * channels;
      return (p[0] << 16) | (p[1] << 8) | p[2];
    };
    const int background = colour(width / 2, height / 3 > 30 ? 30 : height / 3);
    struct Run {
      int y, left, right;
    };
    std::optional<Run> best;
    for (int y = height / 2; y < height; ++y) {
      for (int x = 0; x < width;) {
        int end = x + 1;
        while (end < width && colour(end, y) == colour(x, y)) ++end;
        const int length = end - x;
        if (colour(x, y) != background && length >= 40 && length < width / 2 &&
            (!best || length > best->right - best->left)) {
          best = Run{y, x, end};
        }
        x = end;
      }
    }
    if (!best) {
      g_object_unref(image);
      return false;
    }
    // The primary button's vertical middle: the rows whose run at its left edge matches.
    int top = best->y, bottom = best->y;
    const int fill = colour(best->left + 2, best->y);
    while (top > 0 && colour(best->left + 2, top - 1) == fill) --top;
    while (bottom + 1 < height && colour(best->left + 2, bottom + 1) == fill) ++bottom;
    g_object_unref(image);
    // Rounded corners shorten the run on its first and last rows; the middle is the widest.
    const int middle = (top + bottom) / 2;
    lastClick = {best->right + 28, middle};
    click(where->x + lastClick.first, where->y + lastClick.second);
    return true;
  }

  // Where the last click went, in the window's coordinates.
  mutable std::pair<int, int> lastClick;

 private:
  testsupport::XSession x_;
};

// Whether something listens on the workspace port (a server of another
// process would answer the application instead of its own).
inline bool workspacePortTaken() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(workspacePort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool taken = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return taken;
}

// A sine tone as raw signed 16-bit mono samples at 48 kHz.
inline void writeTone(const std::string& path, double seconds, double frequency, double amplitude) {
  std::ofstream out(path, std::ios::binary);
  const int frames = static_cast<int>(seconds * 48000);
  std::vector<std::int16_t> samples(static_cast<std::size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    samples[static_cast<std::size_t>(i)] =
        static_cast<std::int16_t>(std::lround(amplitude * 32767 * std::sin(2 * M_PI * frequency * i / 48000.0)));
  }
  out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
}

// A 16-bit PCM mono WAV take.
struct Take {
  int rate = 0;
  std::vector<std::int16_t> samples;

  double seconds() const { return rate > 0 ? double(samples.size()) / rate : 0; }
  // Root mean square of the samples in [from, to) seconds, in full scale.
  double rms(double from, double to) const {
    const auto first = static_cast<std::size_t>(std::clamp(from * rate, 0.0, double(samples.size())));
    const auto last = static_cast<std::size_t>(std::clamp(to * rate, 0.0, double(samples.size())));
    if (last <= first) return 0;
    double sum = 0;
    for (std::size_t i = first; i < last; ++i) sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(last - first)) / 32768.0;
  }
  // Sign changes per second in [from, to) seconds: twice the frequency of a pure tone.
  double crossingsPerSecond(double from, double to) const {
    const auto first = static_cast<std::size_t>(std::clamp(from * rate, 0.0, double(samples.size())));
    const auto last = static_cast<std::size_t>(std::clamp(to * rate, 0.0, double(samples.size())));
    if (last <= first + 1) return 0;
    int changes = 0;
    for (std::size_t i = first + 1; i < last; ++i) changes += (samples[i - 1] < 0) != (samples[i] < 0);
    return changes / (double(last - first) / rate);
  }
};

inline std::optional<Take> readTake(const std::string& path) {
  const std::string bytes = fileText(path);
  if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return std::nullopt;
  const auto u16 = [&](std::size_t at) {
    return unsigned(std::uint8_t(bytes[at])) | unsigned(std::uint8_t(bytes[at + 1])) << 8;
  };
  const auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  if (u16(20) != 1 || u16(22) != 1 || u16(34) != 16 || bytes.compare(36, 4, "data") != 0) return std::nullopt;
  Take take;
  take.rate = static_cast<int>(u32(24));
  const std::size_t length = std::min<std::size_t>(u32(40), bytes.size() - 44) / 2;
  take.samples.resize(length);
  std::memcpy(take.samples.data(), bytes.data() + 44, length * 2);
  return take;
}

inline std::vector<std::string> takesIn(const std::string& data) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(data + "/takes", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 4 && name.front() != '.' && name.substr(name.size() - 4) == ".wav") found.push_back(entry.path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// One line of the page's event log: an event it heard or a message it posted.
struct PageRecord {
  Json page;              // {"event": name, "detail": …} or {"posted": …}
  double receivedAt = 0;  // when the server wrote it, seconds since 1970
};

inline std::vector<PageRecord> pageRecords(const std::string& data) {
  std::vector<PageRecord> out;
  std::istringstream lines(fileText(data + "/page-events.jsonl"));
  for (std::string line; std::getline(lines, line);) {
    Json record = Json::parse(line, nullptr, false);
    if (!record.is_object() || !record.contains("page")) continue;
    out.push_back({record["page"], record.value("receivedAt", 0.0)});
  }
  return out;
}

inline std::vector<PageRecord> pageEventsNamed(const std::string& data, const std::string& name) {
  std::vector<PageRecord> out;
  for (PageRecord& r : pageRecords(data)) {
    if (r.page.is_object() && r.page.value("event", "") == name) out.push_back(std::move(r));
  }
  return out;
}

inline std::vector<PageRecord> pagePosts(const std::string& data) {
  std::vector<PageRecord> out;
  for (PageRecord& r : pageRecords(data)) {
    if (r.page.is_object() && r.page.contains("posted")) out.push_back(std::move(r));
  }
  return out;
}

// Whether the page posted a message that `match` takes.
inline bool pagePosted(const std::string& data, const std::function<bool(const Json&)>& match) {
  for (const PageRecord& r : pagePosts(data)) {
    if (r.page["posted"].is_object() && match(r.page["posted"])) return true;
  }
  return false;
}

}  // namespace parlune::testing
