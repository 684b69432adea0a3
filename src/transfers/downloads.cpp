/*
 * Takes each download the page starts from its first event to a file at the place the user picked.
 * decideDestination checks the response's source and opens the save panel; chosen then makes the
 * working folder and answers with the temporary path; finished or failed clears up. An id sits in
 * downloads_ while it runs, and in downloadFiles_ only once its folder exists, so an end event can
 * tell whether there is anything on disk to handle.
 */
#include "transfers/downloads.h"

#include "core/log.h"

namespace parlune {

Downloads::Downloads(Services services, DesktopService service) : s_(services), service_(std::move(service)) {
  DownloadEvents events;
  events.started = liveness_.guard([this](DownloadID id) { started(id); });
  // Tests liveness by hand so that answer is still called, with nothing, once this object is gone.
  events.decideDestination = [this, alive = liveness_.weak()](const DownloadRequest& request,
                                                              std::function<void(std::optional<std::string>)> answer) {
    if (alive.expired()) {
      answer(std::nullopt);
      return;
    }
    decideDestination(request, std::move(answer));
  };
  events.finished = liveness_.guard([this](DownloadID id) { finished(id); });
  events.failed = liveness_.guard([this](DownloadID id, const DownloadError& error) { failed(id, error); });
  s_.web.setEvents(std::move(events));
}

void Downloads::started(DownloadID id) { downloads_.insert(id); }

void Downloads::decideDestination(const DownloadRequest& request,
                                  std::function<void(std::optional<std::string>)> answer) {
  // chosen looks the id up here to learn whether the download is still running; inserting one that
  // started already added changes nothing.
  downloads_.insert(request.id);
  // Redirects may only stay on the service: where the response really came
  // from decides, and a download from anywhere else is cancelled unasked.
  if (!downloadSourceAllowed(service_, request.responseURL)) {
    windowLog().log("Download did not come from the service: cancelled");
    answer(std::nullopt);
    return;
  }
  const SavePanelRequest panel{downloadPanelTitle, downloadPanelName(request.suggestedName)};
  const DownloadID id = request.id;
  s_.panels.show(panel, [this, alive = liveness_.weak(), id, answer](std::optional<std::string> path) {
    if (alive.expired()) {
      answer(std::nullopt);
      return;
    }
    chosen(id, path, answer);
  });
}

void Downloads::chosen(DownloadID id, const std::optional<std::string>& path,
                       const std::function<void(std::optional<std::string>)>& answer) {
  // Cancelled, or the download ended while the dialog was open.
  if (!path || !downloads_.contains(id)) {
    answer(std::nullopt);
    return;
  }
  const std::optional<DownloadPlace> place = downloadPlace(*path, randomUUID(s_.random));
  if (!place || !s_.files.createFolder(place->folder, downloadFolderMode)) {
    answer(std::nullopt);
    alert(downloadFolderNotice());
    return;
  }
  // Recorded before answering, so that an end event raised from inside answer already finds the
  // folder.
  downloadFiles_[id] = *place;
  answer(place->temporary);
}

void Downloads::finished(DownloadID id) {
  downloads_.erase(id);
  const auto entry = downloadFiles_.find(id);
  // Without an entry no working folder was made, so there is nothing to move or remove.
  if (entry == downloadFiles_.end()) return;
  const DownloadPlace place = entry->second;
  downloadFiles_.erase(entry);
  // Permissions are narrowed while the file is still in the working folder; if that fails, the
  // move is skipped and the download counts as not written.
  bool written = s_.files.setPermissions(place.temporary, downloadFileMode);
  if (written) {
    written = s_.files.exists(place.destination) ? s_.files.replace(place.destination, place.temporary)
                                                 : s_.files.move(place.temporary, place.destination);
  }
  if (!written) {
    s_.files.remove(place.temporary);
    alert(downloadFailedNotice(true));
  }
  s_.files.remove(place.folder);
}

void Downloads::failed(DownloadID id, const DownloadError& error) {
  downloads_.erase(id);
  if (const auto entry = downloadFiles_.find(id); entry != downloadFiles_.end()) {
    const std::string folder = entry->second.folder;
    downloadFiles_.erase(entry);
    s_.files.remove(folder);
  }
  // The entry is dropped before this test, so a cancelled download is cleared up like any other
  // but raises no alert.
  if (error.code != downloadCancelledCode) alert(downloadFailedNotice(false));
}

void Downloads::alert(const DownloadNotice& notice) { s_.window.showSheet(notice.title, notice.detail); }

}  // namespace parlune
