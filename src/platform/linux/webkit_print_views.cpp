#include "platform/linux/webkit_print_views.h"

#include <glib/gstdio.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "transfers/printing.h"

namespace parlune {

const char* printNetworkBlockRules() {
  // Content rules take no alternatives: one rule per pair of schemes.
  return R"([{"trigger":{"url-filter":"^https?://"},"action":{"type":"block"}},)"
         R"({"trigger":{"url-filter":"^wss?://"},"action":{"type":"block"}}])";
}

namespace {

// The compiled content filter, made once per process and shared by every
// document view; the views wait for it and never load without it.
class NetworkBlock {
 public:
  static NetworkBlock& shared() {
    static NetworkBlock* block = new NetworkBlock();
    return *block;
  }

  // `ready` runs with the filter, or with nothing when it cannot be made.
  void get(std::function<void(WebKitUserContentFilter*)> ready) {
    if (filter_ || failed_) {
      ready(filter_);
      return;
    }
    waiting_.push_back(std::move(ready));
    if (waiting_.size() > 1) return;
    char* folder = g_dir_make_tmp("parlune-print-filter-XXXXXX", nullptr);
    if (!folder) {
      finish(nullptr);
      return;
    }
    folder_ = folder;
    g_free(folder);
    store_ = webkit_user_content_filter_store_new(folder_.c_str());
    GBytes* rules = g_bytes_new_static(printNetworkBlockRules(), strlen(printNetworkBlockRules()));
    webkit_user_content_filter_store_save(store_, "parlune-print-network", rules, nullptr, saved, this);
    g_bytes_unref(rules);
  }

 private:
  static void saved(GObject* store, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<NetworkBlock*>(data);
    GError* error = nullptr;
    WebKitUserContentFilter* filter =
        webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
    if (error) g_error_free(error);
    self->finish(filter);
  }

  void finish(WebKitUserContentFilter* filter) {
    filter_ = filter;
    failed_ = filter == nullptr;
    // The compiled rules are mapped in memory; the files are not needed.
    if (!folder_.empty()) {
      std::error_code ignored;
      if (GDir* dir = g_dir_open(folder_.c_str(), 0, nullptr)) {
        while (const char* name = g_dir_read_name(dir)) g_unlink((folder_ + "/" + name).c_str());
        g_dir_close(dir);
      }
      g_rmdir(folder_.c_str());
    }
    std::vector<std::function<void(WebKitUserContentFilter*)>> waiting = std::move(waiting_);
    waiting_.clear();
    for (auto& ready : waiting) ready(filter_);
  }

  WebKitUserContentFilterStore* store_ = nullptr;
  WebKitUserContentFilter* filter_ = nullptr;
  bool failed_ = false;
  std::string folder_;
  std::vector<std::function<void(WebKitUserContentFilter*)>> waiting_;
};

// Everything of one document view. Shared between the view object, a running
// print dialog and a print in progress, so that ending the job while the
// dialog is up never pulls the web view from under it.
struct PrintDocument : std::enable_shared_from_this<PrintDocument> {
  PrintViewEvents events;
  GtkWindow* parent = nullptr;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  WebKitWebView* view = nullptr;
  GtkWidget* offscreen = nullptr;
  WebKitPrintOperation* operation = nullptr;
  bool stopped = false;
  bool reported = false;  // printDidRun sent
  bool failedLoad = false;
  std::shared_ptr<PrintDocument> printingHold;  // kept while the print runs

  ~PrintDocument() {
    if (operation) {
      g_signal_handlers_disconnect_by_data(operation, this);
      g_object_unref(operation);
    }
    if (view) g_signal_handlers_disconnect_by_data(view, this);
    if (context) g_signal_handlers_disconnect_by_data(context, this);
    if (offscreen) gtk_widget_destroy(offscreen);
    if (view) g_object_unref(view);
    if (content) g_object_unref(content);
    if (context) g_object_unref(context);
  }

  // Runs `work` on the next turn of the main loop while this document lives.
  void later(std::function<void(PrintDocument&)> work) {
    struct Box {
      std::weak_ptr<PrintDocument> document;
      std::function<void(PrintDocument&)> work;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
          auto* box = static_cast<Box*>(data);
          if (auto document = box->document.lock()) box->work(*document);
          return G_SOURCE_REMOVE;
        },
        new Box{weak_from_this(), std::move(work)}, +[](gpointer data) { delete static_cast<Box*>(data); });
  }

  void build(const std::string& html, WebKitUserContentFilter* filter) {
    context = webkit_web_context_new_ephemeral();
    g_signal_connect(context, "download-started", G_CALLBACK(onDownload), this);
    content = webkit_user_content_manager_new();
    webkit_user_content_manager_add_filter(content, filter);
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(settings, FALSE);
    webkit_settings_set_enable_javascript_markup(settings, FALSE);
    g_object_set(settings, "enable-plugins", FALSE, nullptr);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_html5_local_storage(settings, FALSE);
    webkit_settings_set_enable_html5_database(settings, FALSE);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                        "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_ref_sink(view);
    g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), this);
    g_signal_connect(view, "load-failed", G_CALLBACK(onLoadFailed), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(onTerminated), this);
    g_signal_connect(view, "create", G_CALLBACK(onCreate), this);
    // Never on screen: an off-screen window gives it the print frame.
    offscreen = gtk_offscreen_window_new();
    gtk_widget_set_size_request(GTK_WIDGET(view), printFrameWidth, printFrameHeight);
    gtk_container_add(GTK_CONTAINER(offscreen), GTK_WIDGET(view));
    gtk_widget_show_all(offscreen);
    webkit_web_view_load_html(view, html.c_str(), nullptr);
  }

  void stop() {
    if (stopped) return;
    stopped = true;
    events = PrintViewEvents{};
    if (view) webkit_web_view_stop_loading(view);
  }

  static void onDownload(WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }

  static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer data) {
    auto* self = static_cast<PrintDocument*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    // WebKitGTK names no target frame here. The document's own load comes
    // first; everything after it, in any frame, is refused, so treating each
    // as a main-frame navigation allows exactly that one.
    const bool allowed = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && !self->stopped &&
                         self->events.decideNavigation &&
                         self->events.decideNavigation(true) == NavigationPolicy::allow;
    if (allowed) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }

  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<PrintDocument*>(data);
    if (event == WEBKIT_LOAD_STARTED) self->failedLoad = false;
    if (event != WEBKIT_LOAD_FINISHED || self->failedLoad || self->stopped) return;
    if (self->events.didFinish) self->events.didFinish();
  }

  static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent event, gchar*, GError* error, gpointer data) {
    auto* self = static_cast<PrintDocument*>(data);
    self->failedLoad = true;
    if (self->stopped) return TRUE;
    WebLoadError failure;
    failure.domain = error ? g_quark_to_string(error->domain) : "";
    failure.code = error ? error->code : 0;
    failure.description = error && error->message ? error->message : "";
    if (self->events.didFail) self->events.didFail(failure, event != WEBKIT_LOAD_COMMITTED);
    return TRUE;
  }

  static void onTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    auto* self = static_cast<PrintDocument*>(data);
    std::shared_ptr<PrintDocument> keep = self->shared_from_this();
    self->printingHold.reset();  // nothing more will come from the print
    if (!self->stopped && self->events.contentProcessTerminated) self->events.contentProcessTerminated();
  }

  void runDialog() {
    if (stopped || !parent) return;
    std::shared_ptr<PrintDocument> keep = shared_from_this();  // the dialog runs a loop of its own
    operation = webkit_print_operation_new(view);
    GtkPageSetup* setup = gtk_page_setup_new();
    GtkPaperSize* a4 = gtk_paper_size_new(GTK_PAPER_NAME_A4);
    gtk_page_setup_set_paper_size(setup, a4);
    gtk_paper_size_free(a4);
    webkit_print_operation_set_page_setup(operation, setup);
    g_object_unref(setup);
    g_signal_connect(operation, "finished", G_CALLBACK(onPrintFinished), this);
    g_signal_connect(operation, "failed", G_CALLBACK(onPrintFailed), this);
    const WebKitPrintOperationResponse response = webkit_print_operation_run_dialog(operation, parent);
    if (response == WEBKIT_PRINT_OPERATION_RESPONSE_PRINT && !reported) {
      printingHold = keep;  // until the print has been handed over
    } else {
      printRan();
    }
  }

  void printRan() {
    if (reported) return;
    reported = true;
    later([](PrintDocument& document) {
      document.printingHold.reset();
      if (!document.stopped && document.events.printDidRun) document.events.printDidRun();
    });
  }

  static void onPrintFinished(WebKitPrintOperation*, gpointer data) { static_cast<PrintDocument*>(data)->printRan(); }
  static void onPrintFailed(WebKitPrintOperation*, GError*, gpointer data) {
    static_cast<PrintDocument*>(data)->printRan();
  }
};

class WebKitPrintView : public PrintView {
 public:
  explicit WebKitPrintView(std::shared_ptr<PrintDocument> document) : document_(std::move(document)) {}
  ~WebKitPrintView() override { document_->stop(); }
  bool canShowDialog() const override { return document_->parent && GTK_IS_WINDOW(document_->parent); }
  void runPrintDialog() override {
    document_->later([](PrintDocument& document) { document.runDialog(); });
  }
  void stop() override { document_->stop(); }

 private:
  std::shared_ptr<PrintDocument> document_;
};

}  // namespace

std::unique_ptr<PrintView> WebKitPrintViews::make(const std::string& html, PrintViewEvents events) {
  auto document = std::make_shared<PrintDocument>();
  document->events = std::move(events);
  document->parent = parent;
  NetworkBlock::shared().get([weak = std::weak_ptr<PrintDocument>(document), html](WebKitUserContentFilter* filter) {
    auto doc = weak.lock();
    if (!doc || doc->stopped) return;
    if (!filter) {
      // Without the filter the document could reach the network: it is not
      // loaded at all, and the job fails.
      doc->later([](PrintDocument& d) {
        if (!d.stopped && d.events.didFail)
          d.events.didFail(WebLoadError{"parlune", -1, "content filter unavailable"}, true);
      });
      return;
    }
    // Never from inside make(): the job learns of its view first.
    webkit_user_content_filter_ref(filter);
    doc->later([html, filter](PrintDocument& d) {
      if (!d.stopped) d.build(html, filter);
      webkit_user_content_filter_unref(filter);
    });
  });
  return std::make_unique<WebKitPrintView>(document);
}

}  // namespace parlune
