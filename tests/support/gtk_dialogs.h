#pragma once

// Answers GTK dialogs the way a user would, for tests that run GTK code in
// their own process: every 50 ms the visible top-level windows are looked
// at, and each new dialog that a rule matches gets that rule's answer. The
// check runs as a main-loop source, so it also answers dialogs that run a
// main loop of their own (gtk_dialog_run, WebKit's print dialog).

#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace parlune::testsupport {

inline std::string windowTitle(GtkWindow* window) {
  const char* title = gtk_window_get_title(window);
  return title ? title : "";
}

// A message dialog's headline and secondary text.
struct MessageText {
  std::string text;
  std::string secondary;
};
inline MessageText messageText(GtkMessageDialog* dialog) {
  gchar* text = nullptr;
  gchar* secondary = nullptr;
  g_object_get(dialog, "text", &text, "secondary-text", &secondary, nullptr);
  MessageText out{text ? text : "", secondary ? secondary : ""};
  g_free(text);
  g_free(secondary);
  return out;
}

class DialogAnswers {
 public:
  // A rule answers a dialog it recognises and returns true; false leaves the
  // dialog for a later check (or another rule).
  using Rule = std::function<bool(GtkWindow*)>;

  DialogAnswers() { source_ = g_timeout_add(50, tick, this); }
  ~DialogAnswers() { g_source_remove(source_); }
  DialogAnswers(const DialogAnswers&) = delete;
  DialogAnswers& operator=(const DialogAnswers&) = delete;

  void add(Rule rule) { rules_.push_back(std::move(rule)); }

  // The visible top-level windows (dialogs included).
  static std::vector<GtkWindow*> visibleWindows() {
    std::vector<GtkWindow*> out;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next) {
      auto* window = GTK_WINDOW(l->data);
      if (gtk_widget_get_visible(GTK_WIDGET(window))) out.push_back(window);
    }
    g_list_free(all);
    return out;
  }

 private:
  static gboolean tick(gpointer data) {
    auto* self = static_cast<DialogAnswers*>(data);
    for (GtkWindow* window : visibleWindows()) {
      if (self->answered_.contains(window)) continue;
      for (const Rule& rule : self->rules_) {
        if (rule(window)) {
          self->answered_.insert(window);
          break;
        }
      }
    }
    return G_SOURCE_CONTINUE;
  }

  guint source_ = 0;
  std::vector<Rule> rules_;
  std::set<GtkWindow*> answered_;  // compared only, never dereferenced
};

// The user picks `folder` and types `name` in a save dialog, then presses
// Save (the dialog's own checks, such as asking before replacing a file, run
// as for a click). A dialog takes its answer only once it is on screen and
// has shown its folder: false until then (call again on a later look).
inline bool saveInDialog(GtkWindow* dialog, const std::string& folder, const std::string& name) {
  if (!gtk_widget_get_mapped(GTK_WIDGET(dialog))) return false;
  gchar* shown = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
  const bool there = shown && folder == shown;
  g_free(shown);
  if (!there) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder.c_str());
    return false;
  }
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), name.c_str());
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  return true;
}

// The print dialog's printer for saving to a file, set to write a PDF at
// `path`. True once that printer is selected (the printer list fills in
// asynchronously; call again until it holds).
inline bool choosePrintToFile(GtkPrintUnixDialog* dialog, const std::string& path) {
  GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(dialog);
  if (printer && gtk_printer_is_virtual(printer) && g_strcmp0(gtk_printer_get_name(printer), "Print to File") == 0) {
    return true;
  }
  GtkPrintSettings* settings = gtk_print_settings_new();
  gtk_print_settings_set_printer(settings, "Print to File");
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  g_free(uri);
  gtk_print_unix_dialog_set_settings(dialog, settings);
  g_object_unref(settings);
  return false;
}

}  // namespace parlune::testsupport
