#include "platform/linux/gtk_save_panels.h"

#include <cstdio>
#include <memory>

namespace parlune {

namespace {

using Done = std::function<void(std::optional<std::string>)>;

void onResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Done> done(static_cast<Done*>(data));
  std::optional<std::string> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog))) {
      if (char* local = g_file_get_path(file)) {
        path = local;
        g_free(local);
      }
      g_object_unref(file);
    }
  }
  g_signal_handlers_disconnect_by_data(dialog, data);
  gtk_native_dialog_destroy(dialog);
  g_object_unref(dialog);
  (*done)(path);
}

}  // namespace

void GtkSavePanels::show(const SavePanelRequest& request, std::function<void(std::optional<std::string>)> done) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(request.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  if (const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
      downloads && g_file_test(downloads, G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(chooser, downloads);
  }
  gtk_file_chooser_set_current_name(chooser, request.name.c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(onResponse), new Done(std::move(done)));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace parlune
