// Every GTK / WebKitGTK header and every version difference of the platform
// in one place.
#pragma once

#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#if !WEBKIT_CHECK_VERSION(2, 40, 0)
#error "WebKitGTK 2.40 or later is needed: the bridge uses script message handlers with reply"
#endif

namespace tonalith::platform::gtk {

// A download's destination: a file path since 2.40 (a file URI before).
inline void set_download_destination(WebKitDownload* download, const char* path) {
  webkit_download_set_destination(download, path);
}

// The version of the web engine under the platform, as "major.minor.micro".
inline std::string web_engine_version() {
  return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) +
         "." + std::to_string(webkit_get_micro_version());
}

inline std::string toolkit_version() {
  return std::to_string(gtk_get_major_version()) + "." + std::to_string(gtk_get_minor_version()) + "." +
         std::to_string(gtk_get_micro_version());
}

}  // namespace tonalith::platform::gtk
