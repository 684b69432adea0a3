#include "platform/linux/pulse_audio_processes.h"

#include <glib.h>
#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>

namespace parlune {

namespace {

using Clock = std::chrono::steady_clock;
using ListsResult = Result<PulseServerLists, MicrophoneActivityError>;

AudioProperties propertiesOf(const pa_proplist* p) {
  AudioProperties out;
  if (!p) return out;
  void* state = nullptr;
  while (const char* key = pa_proplist_iterate(p, &state)) {
    // Only string values; binary values read as absent.
    if (const char* value = pa_proplist_gets(p, key)) out.emplace(key, value);
  }
  return out;
}

std::optional<uint32_t> indexOf(uint32_t i) {
  if (i == PA_INVALID_INDEX) return std::nullopt;
  return i;
}

// One connection with its own main loop, driven synchronously.
class PulseSession {
 public:
  explicit PulseSession(double timeoutSeconds)
      : deadline_(Clock::now() +
                  std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeoutSeconds))) {}
  ~PulseSession() {
    if (context_) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_) pa_mainloop_free(loop_);
  }
  PulseSession(const PulseSession&) = delete;
  PulseSession& operator=(const PulseSession&) = delete;

  bool connect() {
    loop_ = pa_mainloop_new();
    if (!loop_) return false;
    context_ = pa_context_new(pa_mainloop_get_api(loop_), "Parlune Desktop");
    if (!context_) return false;
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    bool ok = iterateUntil([this] {
      auto s = pa_context_get_state(context_);
      return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
    });
    return ok && pa_context_get_state(context_) == PA_CONTEXT_READY;
  }

  // Issues every list request at once and waits for all of them.
  bool list(PulseServerLists& lists) {
    lists_ = &lists;
    auto track = [this](pa_operation* op) {
      if (!op) {
        failed_ = true;
        return;
      }
      ++pending_;
      pa_operation_unref(op);
    };
    track(pa_context_get_source_info_list(context_, &PulseSession::onSource, this));
    track(pa_context_get_client_info_list(context_, &PulseSession::onClient, this));
    track(pa_context_get_source_output_info_list(context_, &PulseSession::onSourceOutput, this));
    track(pa_context_get_sink_input_info_list(context_, &PulseSession::onSinkInput, this));
    if (failed_) return false;
    bool ok = iterateUntil(
        [this] { return pending_ == 0 || failed_ || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)); });
    return ok && !failed_ && pending_ == 0;
  }

 private:
  bool iterateUntil(const std::function<bool()>& done) {
    while (!done()) {
      auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline_ - Clock::now()).count();
      if (left <= 0) return false;
      if (pa_mainloop_prepare(loop_, static_cast<int>(std::min<long long>(left, INT_MAX))) < 0) return false;
      if (pa_mainloop_poll(loop_) < 0) return false;
      if (pa_mainloop_dispatch(loop_) < 0) return false;
    }
    return true;
  }

  // Returns true when the item is to be read.
  bool step(int eol) {
    if (eol < 0) failed_ = true;
    if (eol != 0) --pending_;
    return eol == 0;
  }

  static void onSource(pa_context*, const pa_source_info* i, int eol, void* u) {
    auto* self = static_cast<PulseSession*>(u);
    if (!self->step(eol) || !i) return;
    bool monitor = i->monitor_of_sink != PA_INVALID_INDEX;
    if (const char* cls = pa_proplist_gets(i->proplist, PA_PROP_DEVICE_CLASS); cls && std::string(cls) == "monitor") {
      monitor = true;
    }
    self->lists_->sources[i->index] = monitor;
  }
  static void onClient(pa_context*, const pa_client_info* i, int eol, void* u) {
    auto* self = static_cast<PulseSession*>(u);
    if (!self->step(eol) || !i) return;
    self->lists_->clients[i->index] = propertiesOf(i->proplist);
  }
  static void onSourceOutput(pa_context*, const pa_source_output_info* i, int eol, void* u) {
    auto* self = static_cast<PulseSession*>(u);
    if (!self->step(eol) || !i) return;
    self->lists_->recording.push_back(PulseStream{i->index, indexOf(i->client), i->corked != 0, indexOf(i->source),
                                                  i->resample_method ? i->resample_method : "",
                                                  propertiesOf(i->proplist)});
  }
  static void onSinkInput(pa_context*, const pa_sink_input_info* i, int eol, void* u) {
    auto* self = static_cast<PulseSession*>(u);
    if (!self->step(eol) || !i) return;
    self->lists_->playback.push_back(
        PulseStream{i->index, indexOf(i->client), i->corked != 0, std::nullopt, "", propertiesOf(i->proplist)});
  }

  Clock::time_point deadline_;
  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  PulseServerLists* lists_ = nullptr;
  int pending_ = 0;
  bool failed_ = false;
};

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) s.pop_back();
  return s;
}

}  // namespace

ListsResult readPulseServerLists(double timeoutSeconds) {
  PulseSession session(timeoutSeconds);
  if (!session.connect()) return ListsResult::failure(MicrophoneActivityError{1});
  PulseServerLists lists;
  if (!session.list(lists)) return ListsResult::failure(MicrophoneActivityError{2});
  return lists;
}

std::vector<AudioProcessFacts> buildProcessFacts(const PulseServerLists& lists, int32_t ownPID,
                                                 const ProcessLookup& lookup,
                                                 const std::optional<std::string>& machineID,
                                                 std::vector<int32_t>* appProcesses) {
  // The first client of each process, to name an ancestor app that is itself
  // connected to the server.
  std::map<int32_t, const AudioProperties*> clientOfPID;
  for (const auto& [index, props] : lists.clients) {
    if (auto text = propertyText(props, "application.process.id")) {
      if (auto pid = parseProcessID(*text)) clientOfPID.emplace(*pid, &props);
    }
  }

  std::vector<AudioProcessFacts> out;
  for (const StreamProcess& p : foldStreamsByProcess(lists)) {
    if (p.input.known() == std::optional<bool>(false) && p.output.known() == std::optional<bool>(false)) continue;
    AudioProcessFacts f;
    int32_t appProcess = 0;
    f.input = p.input;
    f.output = p.output;
    std::string identity = p.identity.id;
    const bool local = !(machineID && p.machineID && *p.machineID != *machineID);

    if (auto pid = p.pid.known()) {
      f.pid = AudioRead<int32_t>::value(*pid);
      if (p.identity.sandboxed || !local) {
        // A sandbox is one app, whatever runs inside it, and its process ids
        // (like those of another machine) are not this system's.
        f.responsible = AudioResponsible::itself();
      } else {
        auto info = lookup(*pid);
        if (!info) {
          f.pid = AudioRead<int32_t>::gone();  // ended while being read; its streams are going too
        } else {
          if (descendsFrom(*pid, ownPID, lookup)) continue;  // this application or one of its children
          if (identity.empty()) identity = info->binary();
          auto r = findResponsibleProcess(*pid, lookup);
          switch (r.kind) {
            case ResponsibleProcess::Kind::itself:
              f.responsible = AudioResponsible::itself();
              appProcess = *pid;
              break;
            case ResponsibleProcess::Kind::vanished:
              f.responsible = AudioResponsible::unreadable();
              break;
            case ResponsibleProcess::Kind::ancestor: {
              AudioIdentity ancestorIdentity;
              std::optional<std::string> ancestorName;
              if (auto it = clientOfPID.find(r.pid); it != clientOfPID.end()) {
                ancestorIdentity = audioIdentity(*it->second);
                ancestorName = applicationNameText(*it->second);
              }
              auto ancestor = lookup(r.pid);
              if (ancestor) appProcess = r.pid;  // the helpers' app ends when this process does
              if (!ancestorIdentity.id.empty()) {
                f.responsible = AudioResponsible::app(ancestorIdentity.id);
                f.responsibleName = ancestorName;
              } else if (!ancestor) {
                f.responsible = AudioResponsible::unreadable();
              } else if (ancestor->binary() == info->binary()) {
                // A helper of the same executable already states its app's identity.
                f.responsible = AudioResponsible::itself();
              } else {
                f.responsible = AudioResponsible::app(ancestor->binary());
              }
              break;
            }
          }
        }
      }
    } else {
      f.pid = AudioRead<int32_t>::failed();
      f.responsible = p.identity.sandboxed ? AudioResponsible::itself() : AudioResponsible::unreadable();
    }

    if (!identity.empty()) {
      f.runningBundle = identity;
      f.audioBundle = AudioRead<std::string>::value(identity);
    } else {
      f.audioBundle = AudioRead<std::string>::failed();
    }
    f.runningName = p.name;
    out.push_back(std::move(f));
    if (appProcesses) appProcesses->push_back(appProcess);
  }
  return out;
}

std::optional<std::string> localMachineID() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream in(path);
    std::string id;
    if (in && std::getline(in, id)) {
      id = trimmed(id);
      if (!id.empty()) return id;
    }
  }
  return std::nullopt;
}

std::optional<std::string> desktopFileName(const std::string& appID) {
  if (!isDesktopFileID(appID)) return std::nullopt;
  // The data folders as the environment names them now, user folder first.
  std::vector<std::string> dirs;
  const char* home = std::getenv("XDG_DATA_HOME");
  if (home && *home) {
    dirs.push_back(std::string(home) + "/applications");
  } else if (const char* h = std::getenv("HOME"); h && *h) {
    dirs.push_back(std::string(h) + "/.local/share/applications");
  }
  const char* system = std::getenv("XDG_DATA_DIRS");
  std::string list = system && *system ? system : "/usr/local/share:/usr/share";
  for (size_t start = 0; start <= list.size();) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    if (end > start) dirs.push_back(list.substr(start, end - start) + "/applications");
    start = end + 1;
  }
  std::vector<const gchar*> search;
  for (const auto& d : dirs) search.push_back(d.c_str());
  search.push_back(nullptr);

  std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> file(g_key_file_new(), &g_key_file_free);
  const std::string name = appID + ".desktop";
  if (!g_key_file_load_from_dirs(file.get(), name.c_str(), search.data(), nullptr, G_KEY_FILE_NONE, nullptr)) {
    return std::nullopt;
  }
  gchar* display =
      g_key_file_get_locale_string(file.get(), G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_NAME, nullptr, nullptr);
  if (!display) return std::nullopt;
  AudioProperties probe{{"name", display}};
  g_free(display);
  return propertyText(probe, "name");
}

PulseAudioProcessList::PulseAudioProcessList(double timeoutSeconds)
    : timeoutSeconds_(timeoutSeconds), machineID_(localMachineID()) {}
PulseAudioProcessList::~PulseAudioProcessList() = default;

Result<std::vector<AudioProcessFacts>, MicrophoneActivityError> PulseAudioProcessList::readProcesses() {
  using R = Result<std::vector<AudioProcessFacts>, MicrophoneActivityError>;
  auto lists = readPulseServerLists(timeoutSeconds_);
  if (!lists) return R::failure(lists.error());
  ProcessTable table;
  std::vector<int32_t> appProcesses;
  auto facts = buildProcessFacts(lists.value(), ownProcessID(), table.lookupFunction(), machineID_, &appProcesses);
  if (onAppProcess) {
    for (std::size_t i = 0; i < facts.size() && i < appProcesses.size(); ++i) {
      const AudioProcessFacts& f = facts[i];
      if (appProcesses[i] <= 0) continue;
      auto reading =
          classifyAudioObject(f.input, f.output, f.pid, ownProcessID(), f.runningBundle, f.audioBundle, f.responsible);
      if (reading && reading->app && reading->active()) onAppProcess(appProcesses[i], *reading->app);
    }
  }
  streamNames_.clear();
  for (const auto& f : facts) {
    if (f.runningBundle && f.runningName) streamNames_.emplace(*f.runningBundle, *f.runningName);
  }
  return facts;
}

int32_t PulseAudioProcessList::ownProcessID() const { return static_cast<int32_t>(getpid()); }

std::optional<std::string> PulseAudioProcessList::runningAppName(const std::string& appID) const {
  if (auto name = desktopFileName(appID)) return name;
  if (auto it = streamNames_.find(appID); it != streamNames_.end()) return it->second;
  return std::nullopt;
}

}  // namespace parlune
