#pragma once

// Reading GTK widget trees and screenshots in tests: the widgets below a
// window, their texts and accessible names, and how far two images differ.

#include <gtk/gtk.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace parlune::testsupport {

// Every widget below `widget`, internal children included, depth first.
inline void walk(GtkWidget* widget, const std::function<void(GtkWidget*)>& visit) {
  visit(widget);
  if (!GTK_IS_CONTAINER(widget)) return;
  std::vector<GtkWidget*> children;
  gtk_container_forall(
      GTK_CONTAINER(widget),
      [](GtkWidget* child, gpointer data) { static_cast<std::vector<GtkWidget*>*>(data)->push_back(child); },
      &children);
  for (GtkWidget* child : children) walk(child, visit);
}

// The texts of the visible labels, in tree order.
inline std::vector<std::string> visibleLabels(GtkWidget* root) {
  std::vector<std::string> texts;
  walk(root, [&](GtkWidget* w) {
    if (GTK_IS_LABEL(w) && gtk_widget_is_visible(w)) texts.push_back(gtk_label_get_text(GTK_LABEL(w)));
  });
  return texts;
}

inline GtkWidget* findNamed(GtkWidget* root, const std::string& name) {
  GtkWidget* found = nullptr;
  walk(root, [&](GtkWidget* w) {
    if (!found && name == gtk_widget_get_name(w)) found = w;
  });
  return found;
}

inline std::string accessibleName(GtkWidget* w) {
  const char* n = w ? atk_object_get_name(gtk_widget_get_accessible(w)) : nullptr;
  return n ? n : "";
}

inline std::string accessibleDescription(GtkWidget* w) {
  const char* n = w ? atk_object_get_description(gtk_widget_get_accessible(w)) : nullptr;
  return n ? n : "";
}

inline AtkRole accessibleRole(GtkWidget* w) { return atk_object_get_role(gtk_widget_get_accessible(w)); }

struct PixelDifference {
  double fraction = 1;  // of the pixels that differ by more than the threshold
  std::string why;      // set when the images cannot be compared
};

// Compares two RGB images: a pixel differs when any channel is more than
// `threshold` apart.
inline PixelDifference compareImages(GdkPixbuf* got, GdkPixbuf* want, int threshold) {
  PixelDifference d;
  if (gdk_pixbuf_get_width(got) != gdk_pixbuf_get_width(want) ||
      gdk_pixbuf_get_height(got) != gdk_pixbuf_get_height(want)) {
    d.why = "size " + std::to_string(gdk_pixbuf_get_width(got)) + "x" + std::to_string(gdk_pixbuf_get_height(got)) +
            ", reference " + std::to_string(gdk_pixbuf_get_width(want)) + "x" +
            std::to_string(gdk_pixbuf_get_height(want));
    return d;
  }
  const int w = gdk_pixbuf_get_width(got), h = gdk_pixbuf_get_height(got);
  const int gn = gdk_pixbuf_get_n_channels(got), wn = gdk_pixbuf_get_n_channels(want);
  const guchar* gp = gdk_pixbuf_read_pixels(got);
  const guchar* wp = gdk_pixbuf_read_pixels(want);
  const int gs = gdk_pixbuf_get_rowstride(got), ws = gdk_pixbuf_get_rowstride(want);
  long differing = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const guchar* a = gp + y * gs + x * gn;
      const guchar* b = wp + y * ws + x * wn;
      for (int c = 0; c < 3; ++c) {
        if (std::abs(int(a[c]) - int(b[c])) > threshold) {
          ++differing;
          break;
        }
      }
    }
  }
  d.fraction = double(differing) / (double(w) * h);
  return d;
}

}  // namespace parlune::testsupport
