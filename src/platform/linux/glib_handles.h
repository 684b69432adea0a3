#pragma once

// Owning handles for GLib, GIO and GObject values, and the one way backends
// hand work to the main loop.

#include <gio/gio.h>
#include <glib-object.h>
#include <glib.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace parlune {

namespace glibdetail {
struct ObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
struct VariantUnref {
  void operator()(GVariant* value) const {
    if (value) g_variant_unref(value);
  }
};
struct Free {
  void operator()(gpointer memory) const { g_free(memory); }
};
struct ErrorFree {
  void operator()(GError* error) const {
    if (error) g_error_free(error);
  }
};
struct StrvFree {
  void operator()(gchar** strings) const { g_strfreev(strings); }
};
struct KeyFileFree {
  void operator()(GKeyFile* file) const {
    if (file) g_key_file_unref(file);
  }
};
}  // namespace glibdetail

// A GObject reference owned by this handle (released with g_object_unref).
template <typename T>
using GObjectPtr = std::unique_ptr<T, glibdetail::ObjectUnref>;

// Takes over a reference the caller owns (a "transfer full" result).
template <typename T>
GObjectPtr<T> adoptObject(T* object) {
  return GObjectPtr<T>(object);
}

// Adds a reference of the handle's own to an object the caller only borrows.
template <typename T>
GObjectPtr<T> retainObject(T* object) {
  return GObjectPtr<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

// A GVariant reference; floating values are sunk on adoption, so the handle
// always owns a full reference.
using GVariantPtr = std::unique_ptr<GVariant, glibdetail::VariantUnref>;
inline GVariantPtr adoptVariant(GVariant* value) {
  return GVariantPtr(value && g_variant_is_floating(value) ? g_variant_ref_sink(value) : value);
}

// Memory from g_malloc (strings returned as "transfer full").
using GCharPtr = std::unique_ptr<gchar, glibdetail::Free>;
using GStrvPtr = std::unique_ptr<gchar*, glibdetail::StrvFree>;
using GKeyFilePtr = std::unique_ptr<GKeyFile, glibdetail::KeyFileFree>;

// A string from g_malloc as a std::string ("" for NULL), freed here.
inline std::string takeString(gchar* text) {
  GCharPtr owned(text);
  return owned ? std::string(owned.get()) : std::string();
}

// A GError out-parameter that frees what it receives.
class GErrorHolder {
 public:
  GErrorHolder() = default;
  ~GErrorHolder() { reset(); }
  GErrorHolder(const GErrorHolder&) = delete;
  GErrorHolder& operator=(const GErrorHolder&) = delete;

  GError** out() {
    reset();
    return &error_;
  }
  explicit operator bool() const { return error_ != nullptr; }
  const GError* get() const { return error_; }
  std::string message() const { return error_ && error_->message ? error_->message : ""; }
  bool matches(GQuark domain, int code) const { return error_ && g_error_matches(error_, domain, code); }
  void reset() {
    if (error_) g_error_free(error_);
    error_ = nullptr;
  }

 private:
  GError* error_ = nullptr;
};

// Runs `work` on a later turn of the default main loop. Safe from any thread:
// this is how backends hand results of other threads to the main thread.
inline void postToMainLoop(std::function<void()> work, int priority = G_PRIORITY_DEFAULT) {
  g_idle_add_full(
      priority,
      [](gpointer data) -> gboolean {
        auto& fn = *static_cast<std::function<void()>*>(data);
        if (fn) fn();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace parlune
