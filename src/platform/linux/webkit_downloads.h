#pragma once

// Every download of the application's web views on WebKitGTK 4.1, taken at
// the web context's "download-started" signal, so a download is handled the
// same way whichever navigation decision, link or page script started it.
// A download that no web view of the application started is cancelled.

#include <webkit2/webkit2.h>

#include <map>
#include <memory>

#include "platform/downloads.h"

namespace parlune {

// A download's failure in the terms of the download decisions: a cancelled
// one (by the application or the user) is -999.
DownloadError webDownloadError(const GError* error);

class WebKitDownloads : public WebDownloads {
 public:
  // Watches the web context of the main web view; `fromOurs` tells whether a
  // web view is one of the application's (any view when not given).
  explicit WebKitDownloads(WebKitWebContext* context, std::function<bool(WebKitWebView*)> fromOurs = nullptr);
  ~WebKitDownloads() override;
  WebKitDownloads(const WebKitDownloads&) = delete;
  WebKitDownloads& operator=(const WebKitDownloads&) = delete;

  void setEvents(DownloadEvents events) override { events_ = std::move(events); }
  void cancel(DownloadID id) override;

  struct Running;

 private:
  static void onStarted(WebKitWebContext*, WebKitDownload* download, gpointer data);
  void release(DownloadID id);

  WebKitWebContext* context_ = nullptr;
  std::function<bool(WebKitWebView*)> fromOurs_;
  gulong handler_ = 0;
  DownloadEvents events_;
  DownloadID next_ = 1;
  std::map<DownloadID, std::shared_ptr<Running>> running_;
};

}  // namespace parlune
