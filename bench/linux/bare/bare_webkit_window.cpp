// A bare WebKitGTK window for comparison with the application's idle cost:
// one hidden window with one web view on a blank page, nothing else.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_realize(window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><title>bare</title><p>bare</p>", "about:blank");
  gtk_main();
  return 0;
}
