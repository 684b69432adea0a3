/*
 * Carries out the system side of an application update: downloading a file, unpacking and checking
 * it, putting the new folder in place, restarting, and showing progress in a small GTK window. A
 * download is a chain of main-loop callbacks, from onSent through repeated onRead calls to ended,
 * around one Download object shared by the chain and the caller's handle. Unpacking and the
 * ordinary install run on worker threads, the administrator's install in a child process, and both
 * report back on the main loop. The window must be used from that loop's thread, as GTK requires.
 */
#include "platform/linux/linux_app_updates.h"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "install/app_move.h"
#include "platform/linux/app_update_files.h"
#include "platform/linux/linux_app_install.h"
#include "platform/linux/release_signature.h"

namespace parlune {

namespace {

// Runs `work` on the main loop.
void onMain(std::function<void()> work) {
  auto* held = new std::function<void()>(std::move(work));
  // GLib calls the function at once if the calling thread already owns the main context, and
  // otherwise queues it. Callers must therefore expect that work may have run before onMain
  // returns. The last argument frees the heap copy afterwards.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Runs `work` on a thread of its own and hands its result to `done` on the main loop.
template <typename T>
void offMain(std::function<T()> work, std::function<void(T)> done) {
  // Nobody joins the thread, so work must own what it uses and must not throw, since an uncaught
  // exception would end the process. T has to be copyable because std::function stores the closure
  // holding the result.
  std::thread([work = std::move(work), done = std::move(done)]() mutable {
    T result = work();
    onMain([done = std::move(done), result = std::move(result)] { done(result); });
  }).detach();
}

// One download: the request, the file it streams into, and what it has seen.
struct Download {
  GCancellable* cancellable = g_cancellable_new();
  SoupMessage* message = nullptr;
  GInputStream* body = nullptr;
  int fd = -1;
  std::string target;
  std::string part;
  std::int64_t limit = 0;
  // Stays at -1 while the server has announced no length; progress then receives -1 as its second
  // value.
  std::int64_t expected = -1;
  std::int64_t received = 0;
  bool dropped = false;
  std::function<void(std::int64_t, std::int64_t)> progress;
  std::function<void(bool)> finish;

  ~Download() {
    if (fd >= 0) ::close(fd);
    // Any end other than a completed rename removes the partial file here; ended() clears part
    // after a successful rename.
    if (!part.empty()) ::unlink(part.c_str());
    if (body) g_object_unref(body);
    if (message) g_object_unref(message);
    g_object_unref(cancellable);
  }
};

// The shared download state outlives the transfer handle until its last
// callback has run.
void ended(std::shared_ptr<Download>* held, bool saved) {
  // Takes over the callback chain's reference, so held, and any reference reached through it, must
  // not be used after this call. The local copy keeps the state alive even if finish destroys the
  // transfer handle.
  std::shared_ptr<Download> d = *held;
  delete held;
  if (d->fd >= 0) {
    // A write error may show up only on closing, so a failed close also spoils the download.
    if (::close(d->fd) != 0) saved = false;
    d->fd = -1;
  }
  // With 1000 bytes announced and 990 received, the connection broke off early and the file is
  // discarded. Lengths below 1 are not compared.
  if (saved && d->expected >= 1 && d->received != d->expected) saved = false;
  if (saved) {
    ::unlink(d->target.c_str());
    saved = ::rename(d->part.c_str(), d->target.c_str()) == 0;
    if (saved) d->part.clear();
  }
  if (!d->dropped && d->finish) d->finish(saved);
}

void readNext(std::shared_ptr<Download>* held);

void onRead(GObject* source, GAsyncResult* result, gpointer data) {
  auto* held = static_cast<std::shared_ptr<Download>*>(data);
  Download& d = **held;
  GError* error = nullptr;
  GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
  // dropped is tested as well as error, because a read may already have succeeded when the handle
  // was destroyed.
  if (error || !bytes || d.dropped) {
    if (error) g_error_free(error);
    if (bytes) g_bytes_unref(bytes);
    ended(held, false);
    return;
  }
  gsize size = 0;
  const auto* chunk = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // An empty chunk without an error marks the end of the body.
  if (size == 0) {
    g_bytes_unref(bytes);
    ended(held, true);
    return;
  }
  d.received += static_cast<std::int64_t>(size);
  // Checked before writing, so the file never grows past limit, even when no length was announced.
  bool ok = d.received <= d.limit && (d.expected < 1 || d.received <= d.expected);
  gsize written = 0;
  while (ok && written < size) {
    // write may take only part of the chunk, so the loop goes on from written until everything is
    // stored; an interrupted call is simply repeated.
    const ssize_t n = ::write(d.fd, chunk + written, size - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      written += static_cast<gsize>(n);
  }
  g_bytes_unref(bytes);
  if (!ok) {
    ended(held, false);
    return;
  }
  // progress may destroy the transfer handle. held still keeps d alive, and the next read then
  // ends through the cancelled cancellable.
  if (d.progress) d.progress(d.received, d.expected);
  readNext(held);
}

void readNext(std::shared_ptr<Download>* held) {
  Download& d = **held;
  g_input_stream_read_bytes_async(d.body, 65536, G_PRIORITY_DEFAULT, d.cancellable, onRead, held);
}

void onSent(GObject* source, GAsyncResult* result, gpointer data) {
  auto* held = static_cast<std::shared_ptr<Download>*>(data);
  Download& d = **held;
  GError* error = nullptr;
  d.body = soup_session_send_finish(SOUP_SESSION(source), result, &error);
  if (error || !d.body || d.dropped || soup_message_get_status(d.message) != SOUP_STATUS_OK) {
    if (error) g_error_free(error);
    ended(held, false);
    return;
  }
  SoupMessageHeaders* headers = soup_message_get_response_headers(d.message);
  if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH) {
    d.expected = static_cast<std::int64_t>(soup_message_headers_get_content_length(headers));
  }
  // Refuses an oversized file before anything is written. An unknown length of -1 passes and is
  // caught by the running count in onRead.
  if (d.expected > d.limit) {
    ended(held, false);
    return;
  }
  // Opened only once the response is accepted. O_TRUNC drops remains of an earlier attempt, and
  // O_NOFOLLOW makes the open fail if a link sits at that path.
  d.fd = ::open(d.part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (d.fd < 0) {
    ended(held, false);
    return;
  }
  if (d.progress) d.progress(0, d.expected);
  readNext(held);
}

class SoupTransfer : public AppUpdateTransfer {
 public:
  explicit SoupTransfer(std::shared_ptr<Download> d) : d_(std::move(d)) {}
  // Destroying the handle is how a caller cancels. dropped keeps finish from being called
  // afterwards; the state itself lives until the pending callback has run. Both sides use dropped
  // without a lock, so this belongs on the main loop's thread.
  ~SoupTransfer() override {
    d_->dropped = true;
    g_cancellable_cancel(d_->cancellable);
  }

 private:
  std::shared_ptr<Download> d_;
};

// The status window: a line, a bar and Cancel.
class GtkAppUpdateWindow : public AppUpdateWindow {
 public:
  GtkAppUpdateWindow() {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // This reference keeps window_ valid until the destructor has both destroyed and released it.
    g_object_ref_sink(window_);
    gtk_window_set_title(GTK_WINDOW(window_), "Updating Parlune");
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window_), 360, 120);
    gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_DIALOG);
    // Closing it only hides it; the update goes on and the menu brings it back.
    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
                       gtk_widget_hide(w);
                       return TRUE;
                     }),
                     nullptr);
    g_signal_connect(window_, "key-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer self) -> gboolean {
                       auto* me = static_cast<GtkAppUpdateWindow*>(self);
                       // Escape acts as Cancel only while the button is enabled; otherwise the key
                       // goes on to GTK's normal handling.
                       if (event->keyval != GDK_KEY_Escape || !gtk_widget_get_sensitive(me->cancel_)) return FALSE;
                       if (me->cancelPressed) me->cancelPressed();
                       return TRUE;
                     }),
                     this);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_set_margin_top(box, 20);
    gtk_widget_set_margin_start(box, 20);
    gtk_widget_set_margin_bottom(box, 16);
    gtk_widget_set_margin_end(box, 20);
    label_ = gtk_label_new("");
    gtk_label_set_ellipsize(GTK_LABEL(label_), PANGO_ELLIPSIZE_END);
    gtk_label_set_xalign(GTK_LABEL(label_), 0);
    // The window's 360 less a margin of 20 on each side leaves 320.
    gtk_widget_set_size_request(label_, 320, -1);
    gtk_widget_set_halign(label_, GTK_ALIGN_END);
    // Digits of equal width, so the percentage does not jitter.
    PangoAttrList* attributes = pango_attr_list_new();
    pango_attr_list_insert(attributes, pango_attr_font_features_new("tnum=1"));
    gtk_label_set_attributes(GTK_LABEL(label_), attributes);
    pango_attr_list_unref(attributes);
    bar_ = gtk_progress_bar_new();
    gtk_widget_set_size_request(bar_, 320, -1);
    gtk_widget_set_halign(bar_, GTK_ALIGN_END);
    cancel_ = gtk_button_new_with_label("Cancel");
    gtk_widget_set_halign(cancel_, GTK_ALIGN_END);
    g_signal_connect(cancel_, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                       auto* me = static_cast<GtkAppUpdateWindow*>(self);
                       if (me->cancelPressed) me->cancelPressed();
                     }),
                     this);
    gtk_box_pack_start(GTK_BOX(box), label_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), bar_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), cancel_, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window_), box);
    // Shows the contents but not the window itself, which first appears through show() or
    // bringForward().
    gtk_widget_show_all(box);
  }

  ~GtkAppUpdateWindow() override {
    stopPulse();
    gtk_widget_destroy(window_);
    g_object_unref(window_);
  }
  GtkAppUpdateWindow(const GtkAppUpdateWindow&) = delete;
  GtkAppUpdateWindow& operator=(const GtkAppUpdateWindow&) = delete;

  void show(const std::string& line, std::optional<double> fraction) override {
    gtk_label_set_text(GTK_LABEL(label_), line.c_str());
    if (fraction) {
      // The timer has to stop first, or its next pulse would switch the bar back to the moving
      // block.
      stopPulse();
      gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar_), *fraction);
    } else if (!pulse_) {
      gtk_progress_bar_pulse(GTK_PROGRESS_BAR(bar_));
      pulse_ = g_timeout_add(
          100,
          +[](gpointer bar) -> gboolean {
            gtk_progress_bar_pulse(GTK_PROGRESS_BAR(bar));
            return G_SOURCE_CONTINUE;
          },
          bar_);
    }
    // A window already on screen gets the new text without being moved or raised again.
    if (!gtk_widget_get_visible(window_)) {
      gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
      bringForward();
    }
  }
  void setCancelEnabled(bool enabled) override { gtk_widget_set_sensitive(cancel_, enabled); }
  void hide() override {
    stopPulse();
    gtk_widget_hide(window_);
  }
  void bringForward() override {
    gtk_widget_show(window_);
    gtk_window_present(GTK_WINDOW(window_));
  }

 private:
  void stopPulse() {
    if (pulse_) g_source_remove(pulse_);
    pulse_ = 0;
  }

  GtkWidget* window_ = nullptr;
  GtkWidget* label_ = nullptr;
  GtkWidget* bar_ = nullptr;
  GtkWidget* cancel_ = nullptr;
  // Id of the running pulse timer, 0 when there is none. The timer holds bar_ as a plain pointer,
  // so it must be stopped before the window is destroyed.
  guint pulse_ = 0;
};

// Exit status 3 is kept apart from other failures. Any other non-zero status, including those of
// pkexec itself, and death by a signal count as failed.
AppUpdateInstallOutcome helperOutcome(gint status) {
  if (!WIFEXITED(status)) return AppUpdateInstallOutcome::failed;
  switch (WEXITSTATUS(status)) {
    case 0:
      return AppUpdateInstallOutcome::installed;
    case 3:
      return AppUpdateInstallOutcome::restoreFailed;
    default:
      return AppUpdateInstallOutcome::failed;
  }
}

}  // namespace

LinuxAppUpdates::LinuxAppUpdates(const BundleInfo& bundle) : bundle_(bundle) {
  // No cookie jar and no cache are added; bodies arrive exactly as sent, so
  // the announced length can be checked.
  session_ = soup_session_new_with_options("timeout", 60U, "idle-timeout", 60U, nullptr);
  soup_session_remove_feature_by_type(session_, SOUP_TYPE_CONTENT_DECODER);
}

LinuxAppUpdates::~LinuxAppUpdates() {
  soup_session_abort(session_);
  g_object_unref(session_);
}

std::optional<std::string> LinuxAppUpdates::teamIdentifier() {
  auto text = bundle_.string("ParluneUpdatePublicKey");
  if (!text) return std::nullopt;
  auto key = decodeReleasePublicKey(*text);
  if (!key) return std::nullopt;
  return releaseKeyId(*key);
}

std::optional<std::string> LinuxAppUpdates::runningBundle() { return LinuxAppFiles().runningBundle(); }

std::optional<bool> LinuxAppUpdates::volumeReadOnly(const std::string& path) {
  return LinuxAppFiles().volumeIsReadOnly(path);
}

bool LinuxAppUpdates::startWhenThisProcessEnds(const std::string& app) {
  const auto facts = readAppFolder(app);
  const std::string program = facts && facts->executable ? *facts->executable : app + "/Contents/bin/parlune-desktop";
  LinuxAppCopies copies("");
  // startDetached puts the shell outside this process's children, so it survives the exit it is
  // started for.
  return copies.startDetached("/bin/sh", relaunchArguments(copies.ownProcess(), program));
}

std::optional<std::string> LinuxAppUpdates::makeWorkFolder() {
  gchar* uuid = g_uuid_string_random();
  const std::string folder = std::string(g_get_tmp_dir()) + "/Parlune-update-" + uuid;
  g_free(uuid);
  // Mode 0700 limits the folder to this user, and the random UUID keeps two updates from sharing a
  // name.
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return std::nullopt;
  return folder;
}

void LinuxAppUpdates::removeFolder(const std::string& folder) {
  // A detached thread ends with the process, so removal may be cut short at exit; removeFolderNow
  // blocks until removeTree returns.
  std::thread([folder] { removeTree(folder); }).detach();
}

void LinuxAppUpdates::removeFolderNow(const std::string& folder) { removeTree(folder); }

std::unique_ptr<AppUpdateTransfer> LinuxAppUpdates::download(const Url& url, const std::string& target,
                                                             std::int64_t limit,
                                                             std::function<void(std::int64_t, std::int64_t)> progress,
                                                             std::function<void(bool)> finish) {
  auto d = std::make_shared<Download>();
  d->target = target;
  d->part = target + ".part";
  d->limit = limit;
  d->progress = std::move(progress);
  d->finish = std::move(finish);
  d->message = soup_message_new("GET", url.string().c_str());
  // An address libsoup cannot parse gives no message. The failure still goes through ended(), so
  // the caller hears of it through finish as with any other.
  if (!d->message) {
    auto* held = new std::shared_ptr<Download>(d);
    onMain([held] { ended(held, false); });
    return std::make_unique<SoupTransfer>(d);
  }
  SoupMessageHeaders* headers = soup_message_get_request_headers(d->message);
  soup_message_headers_replace(headers, "Cache-Control", "no-cache");
  soup_message_headers_replace(headers, "Pragma", "no-cache");
  // With the content decoder removed in the constructor, a compressed body would be stored still
  // compressed, so the server is asked for the plain one.
  soup_message_headers_replace(headers, "Accept-Encoding", "identity");
  // The callbacks get a shared_ptr of their own, which ended() deletes; the returned handle holds
  // a separate one.
  soup_session_send_async(session_, d->message, G_PRIORITY_DEFAULT, d->cancellable, onSent,
                          new std::shared_ptr<Download>(d));
  return std::make_unique<SoupTransfer>(d);
}

void LinuxAppUpdates::unpack(const std::string& zip, const std::string& signature, const std::string& folder,
                             const std::optional<std::string>& requirement,
                             std::function<void(const AppUpdateUnpacked&)> done) {
  std::optional<ReleasePublicKey> key;
  if (auto text = bundle_.string("ParluneUpdatePublicKey")) key = decodeReleasePublicKey(*text);
  // The key is read beforehand and everything is captured by value, so the worker does not touch
  // this object, which may be gone by then.
  offMain<AppUpdateUnpacked>([=] { return unpackAppUpdate(zip, signature, folder, requirement, key); },
                             [done](AppUpdateUnpacked result) { done(result); });
}

void LinuxAppUpdates::install(const std::string& app, const std::string& destination, std::int64_t build,
                              const std::string& requirement, bool administrator,
                              std::function<void(AppUpdateInstallOutcome)> done) {
  if (!administrator) {
    std::optional<ReleasePublicKey> key;
    if (auto text = bundle_.string("ParluneUpdatePublicKey")) key = decodeReleasePublicKey(*text);
    if (!key) {
      onMain([done] { done(AppUpdateInstallOutcome::failed); });
      return;
    }
    const auto identifier = bundle_.identifier();
    offMain<AppUpdateInstallOutcome>(
        [=] {
          // installAppFolder receives the check as a callback and chooses the folder to be
          // checked. Identifier, build, requirement and key are all fixed before the thread
          // starts.
          return installAppFolder(app, destination, [&](const std::string& folder) {
            return appFolderVerifies(folder, identifier, build, requirement, *key);
          });
        },
        [done](AppUpdateInstallOutcome outcome) { done(outcome); });
    return;
  }

  // The installed copy's own helper, through pkexec; without either the
  // install has failed.
  const std::string helper = destination + "/Contents/libexec/parlune-admin-helper";
  gchar* pkexec = g_find_program_in_path("pkexec");
  if (!pkexec || ::access(helper.c_str(), X_OK) != 0) {
    g_free(pkexec);
    onMain([done] { done(AppUpdateInstallOutcome::failed); });
    return;
  }
  std::string buildText = std::to_string(build);
  std::string subcommand = "install";
  std::string source = app;
  std::string helperPath = helper;
  // Passed without a shell, so spaces in paths need no quoting. For build 42 the helper's
  // arguments are install, the new folder and 42; destination is not among them.
  gchar* argv[] = {pkexec, helperPath.data(), subcommand.data(), source.data(), buildText.data(), nullptr};
  GPid pid = 0;
  GError* error = nullptr;
  // The child is left unreaped because the child watch below collects its exit status. Not waiting
  // here keeps the window responsive while pkexec asks for authentication.
  const bool started = g_spawn_async(nullptr, argv, nullptr,
                                     static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDIN_FROM_DEV_NULL),
                                     nullptr, nullptr, &pid, &error);
  g_free(pkexec);
  if (error) g_error_free(error);
  if (!started) {
    onMain([done] { done(AppUpdateInstallOutcome::failed); });
    return;
  }
  auto* held = new std::function<void(AppUpdateInstallOutcome)>(std::move(done));
  g_child_watch_add_full(
      G_PRIORITY_DEFAULT, pid,
      [](GPid child, gint status, gpointer data) {
        g_spawn_close_pid(child);
        (*static_cast<std::function<void(AppUpdateInstallOutcome)>*>(data))(helperOutcome(status));
      },
      held, [](gpointer data) { delete static_cast<std::function<void(AppUpdateInstallOutcome)>*>(data); });
}

std::unique_ptr<AppUpdateWindow> LinuxAppUpdates::makeWindow() { return std::make_unique<GtkAppUpdateWindow>(); }

}  // namespace parlune
