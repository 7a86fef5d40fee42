// Owning handles for GLib, GObject and WebKit resources: every reference the
// platform takes is released by a destructor, never by hand.
#pragma once

#include <memory>
#include <utility>

#include "platform/gtk/compat.h"

namespace tonalith::platform::gtk {

// One strong reference to a GObject.
template <class T>
class GPtr {
 public:
  GPtr() = default;
  // Takes over a reference the caller owns (a "transfer full" return).
  static GPtr adopt(T* p) {
    GPtr out;
    out.p_ = p;
    return out;
  }
  // Adds a reference of its own; a floating reference is sunk.
  static GPtr retain(T* p) {
    GPtr out;
    if (p) out.p_ = static_cast<T*>(g_object_ref_sink(static_cast<gpointer>(p)));
    return out;
  }
  GPtr(const GPtr& other) : p_(other.p_) {
    if (p_) g_object_ref(static_cast<gpointer>(p_));
  }
  GPtr(GPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  GPtr& operator=(GPtr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~GPtr() { reset(); }

  void reset() {
    if (T* p = std::exchange(p_, nullptr)) g_object_unref(static_cast<gpointer>(p));
  }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
using GChars = std::unique_ptr<char, GFreeDeleter>;

struct GErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct GBytesDeleter {
  void operator()(GBytes* b) const { g_bytes_unref(b); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesDeleter>;

struct UserScriptDeleter {
  void operator()(WebKitUserScript* s) const { webkit_user_script_unref(s); }
};
using UserScriptPtr = std::unique_ptr<WebKitUserScript, UserScriptDeleter>;

struct ReplyDeleter {
  void operator()(WebKitScriptMessageReply* r) const { webkit_script_message_reply_unref(r); }
};
using ReplyPtr = std::unique_ptr<WebKitScriptMessageReply, ReplyDeleter>;

struct CairoSurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using CairoSurfacePtr = std::unique_ptr<cairo_surface_t, CairoSurfaceDeleter>;

struct GdkEventDeleter {
  void operator()(GdkEvent* e) const { gdk_event_free(e); }
};
using GdkEventPtr = std::unique_ptr<GdkEvent, GdkEventDeleter>;

struct GSourceRemover {
  void operator()(guint* id) const {
    if (*id) g_source_remove(*id);
    delete id;
  }
};

}  // namespace tonalith::platform::gtk
