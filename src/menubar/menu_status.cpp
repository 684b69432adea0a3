/*
 * Turns a snapshot of the application's state into the one sentence of the menu's status line, and
 * breaks such a sentence into short rows. MenuStatus holds the snapshot, and its line() tests the
 * fields from most to least important, returning at the first that applies. Wrapping is a separate
 * step that accepts any text, so line() returns its sentence unbroken. The pause titles stand
 * apart from both and depend only on their argument. Nothing is remembered between calls.
 */
#include "menubar/menu_status.h"

#include <glib.h>

#include <utility>
#include <vector>

#include "page/capture_status.h"

namespace parlune {

namespace {

constexpr const char* separatorWord = "·";
// The dot takes two bytes in UTF-8, so this suffix is three bytes but two characters. Widths
// therefore go through characterCount, while cutting it off uses the byte size.
constexpr const char* separatorSuffix = " ·";

// Characters as the user sees them counted: Unicode scalars, not bytes.
long characterCount(const std::string& text) {
  // g_utf8_strlen needs valid UTF-8, hence the check first. Invalid text is counted in bytes,
  // which can only make it seem wider, so it wraps early rather than late.
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
    return g_utf8_strlen(text.data(), static_cast<gssize>(text.size()));
  return static_cast<long>(text.size());
}

// The size test must come first: with a shorter text the unsigned subtraction would wrap around.
bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

// Arguments are matched by position and many neighbours are bools, so two swapped ones still
// compile. Keep the order in step with the declaration in the header.
MenuStatus::MenuStatus(bool signedIn_, bool recording_, bool paused_, int elapsed_, bool recorderOpen_,
                       std::optional<std::string> takeEnded_, bool resultReady_, bool noPlan_,
                       std::optional<std::string> planEnded_, std::optional<std::string> cannotRecord_, bool connected_,
                       bool offline_, bool nudgesOn_, bool detecting_, bool snoozed_,
                       std::optional<std::string> liveLine_, bool unreachable_, bool notStarted_, bool stopped_,
                       bool micOff_, bool endUnclear_)
    : signedIn(signedIn_),
      recording(recording_),
      paused(paused_),
      elapsed(elapsed_),
      recorderOpen(recorderOpen_),
      takeEnded(std::move(takeEnded_)),
      resultReady(resultReady_),
      noPlan(noPlan_),
      planEnded(std::move(planEnded_)),
      cannotRecord(std::move(cannotRecord_)),
      connected(connected_),
      offline(offline_),
      nudgesOn(nudgesOn_),
      detecting(detecting_),
      snoozed(snoozed_),
      liveLine(std::move(liveLine_)),
      unreachable(unreachable_),
      notStarted(notStarted_),
      stopped(stopped_),
      micOff(micOff_),
      endUnclear(endUnclear_) {}

// The order of the tests is the priority. For example, a signed-out user with a result ready is
// asked to sign in, and a running recording hides a missing plan.
std::string MenuStatus::line() const {
  if (unreachable) return "Can’t reach Parlune · retrying";
  if (notStarted) return pageNotStartedMenuLine;
  if (stopped) return "Account service unavailable · choose Open Parlune to retry";
  if (!signedIn) return "Sign in to use Parlune";
  if (recording) {
    const std::string clock = clockText(elapsed);
    // An unclear meeting end outranks the offline note and the live line, because the user has to
    // finish by hand. A paused recording skips it and keeps its "Paused" wording.
    if (endUnclear && !paused) return "Recording · " + clock + " · " + meetingEndUnclearLine;
    if (offline) return std::string(paused ? "Paused · " : "Listening · ") + clock + " · " + offlineTakePlace;
    if (paused) return "Paused · " + clock;
    if (liveLine) return "Recording · " + clock + " · " + *liveLine;
    return "Recording · " + clock;
  }
  if (recorderOpen) return "Recorder open";
  if (takeEnded) return *takeEnded;
  if (resultReady) return "Result ready";
  if (noPlan) {
    // With `planEnded` "plan" this reads "Plan ended · choose Open Parlune to pick a plan"; an
    // absent or unknown value falls to the general sentence.
    if (auto ended = planEndedLine(planEnded)) return *ended + " · choose Open Parlune to pick a plan";
    return "No plan on this account · choose Open Parlune to pick one";
  }
  if (auto refusal = cannotRecordLine(cannotRecord)) return *refusal;
  if (!connected) return "Connection interrupted";
  if (micOff) return "Microphone is off for Parlune";
  // A reason in `cannotRecord` that produced no line above still suppresses the offline line, and
  // the tests go on with the nudges.
  if (!cannotRecord && offline) return offlineIdleLine;
  if (!nudgesOn) return "Meeting nudges are off";
  if (!detecting) return "Meeting detection unavailable";
  if (snoozed) return "Nudges paused";
  return "Watching for meetings";
}

// Splits at spaces, fills rows greedily, then joins them with line breaks. At 34 characters,
// "Account service unavailable · choose Open Parlune to retry" first fills a row of 29 with its
// dot; "choose" would make 36, so it starts the second row, and the dot at the break is dropped.
std::string menuLineBreaks(const std::string& text, int limit) {
  std::vector<std::string> words;
  std::size_t start = 0;
  // Reaching `text.size()` is allowed so that empty text or a trailing space ends in one empty
  // word, which is skipped below. Runs of spaces collapse the same way.
  while (start <= text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(start, end - start);
    if (!word.empty()) {
      // A dot with no word before it has nothing to join and stays a word of its own.
      if (word == separatorWord && !words.empty())
        words.back() += separatorSuffix;
      else
        words.push_back(std::move(word));
    }
    start = end + 1;
  }

  std::vector<std::string> rows;
  std::string row;
  for (const auto& word : words) {
    // The first word of a row is taken whatever its length, so a word longer than `limit` is never
    // split and gets a row wider than the limit.
    if (row.empty()) {
      row = word;
    } else if (characterCount(row) + 1 + characterCount(word) > limit) {
      rows.push_back(std::move(row));
      row = word;
    } else {
      row += " " + word;
    }
  }
  if (!row.empty()) rows.push_back(std::move(row));

  std::string joined;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::string& r = rows[i];
    const bool last = i + 1 == rows.size();
    // The line break takes the separator's place. Its two characters did count towards the limit
    // while the row was being filled.
    if (!last && endsWith(r, separatorSuffix)) r.erase(r.size() - std::string(separatorSuffix).size());
    if (i > 0) joined += "\n";
    joined += r;
  }
  return joined;
}

// An absent value equals neither text and so gives nothing.
std::optional<std::string> planEndedLine(const std::optional<std::string>& planEnd) {
  if (planEnd == "plan") return "Plan ended";
  if (planEnd == "free") return "Free access ended";
  return std::nullopt;
}

// The title names what choosing the row will do, not the present state.
std::string recordingPauseTitle(bool paused) { return paused ? "Resume recording" : "Pause recording"; }

std::string nudgePauseTitle(bool paused) { return paused ? "Resume nudges" : "Pause nudges for 1 h"; }

}  // namespace parlune
