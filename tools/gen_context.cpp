// Build-time generator of the application context: reads the application's
// configuration, the built front end, the capabilities and the platform's
// permission manifests, and writes one C++ source with the embedded files
// (each one brotli stream), the decoded window icon and the code that
// assembles the context at start-up.
#include <brotli/encode.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/capability.h"
#include "platform/context.h"

namespace fs = std::filesystem;
using nlohmann::json;
using tonalith::platform::AccessTables;
using tonalith::platform::ExecutionContext;
using tonalith::platform::Grant;

namespace {

[[noreturn]] void fail(const std::string& message) {
  std::cerr << "gen_context: " << message << '\n';
  std::exit(1);
}

std::vector<uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path.string());
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

json read_json(const fs::path& path) {
  const auto bytes = read_file(path);
  try {
    return json::parse(bytes.begin(), bytes.end());
  } catch (const std::exception& e) {
    fail(path.string() + ": " + e.what());
  }
}

std::vector<uint8_t> brotli(const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out(BrotliEncoderMaxCompressedSize(data.size()) + 64);
  size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             data.size(), data.data(), &size, out.data())) {
    fail("brotli compression failed");
  }
  out.resize(size);
  return out;
}

struct Rgba {
  std::vector<uint8_t> pixels;
  uint32_t width = 0, height = 0;
};

Rgba decode_png(const fs::path& path) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    fail("cannot read the icon " + path.string() + ": " + image.message);
  }
  // 8-bit sRGB RGBA: straight alpha, rows top to bottom.
  image.format = PNG_FORMAT_RGBA;
  Rgba out;
  out.width = image.width;
  out.height = image.height;
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    fail("cannot decode the icon " + path.string() + ": " + image.message);
  }
  return out;
}

// A C++ string literal: printable ASCII as is, everything else as a
// three-digit octal escape (which no following digit can extend).
std::string cpp_string(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

void write_bytes(std::ostream& os, const std::string& name, const std::vector<uint8_t>& bytes) {
  os << "alignas(16) const unsigned char " << name << "[" << bytes.size() + 1 << "] =\n";
  constexpr size_t line = 96;
  if (bytes.empty()) os << "    \"\"";
  for (size_t i = 0; i < bytes.size(); i += line) {
    const size_t n = std::min(line, bytes.size() - i);
    os << "    " << cpp_string(std::string(bytes.begin() + i, bytes.begin() + i + n)) << '\n';
  }
  os << ";\n";
}

std::string cpp_list(const std::vector<std::string>& items) {
  std::string out = "{";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + cpp_string(items[i]);
  return out + "}";
}

std::string cpp_bool(bool b) { return b ? "true" : "false"; }

std::string cpp_number(const json& v) {
  std::ostringstream os;
  os << v.get<double>();
  return os.str();
}

std::string cpp_grant(const Grant& g) {
  std::string out = "Grant{";
  out += g.context == ExecutionContext::Local ? "ExecutionContext::Local, " : "ExecutionContext::Remote, ";
  out += cpp_string(g.remote_url_pattern) + ", ";
  out += "std::vector<std::string>" + cpp_list(g.window_patterns) + ", ";
  out += "std::vector<std::string>" + cpp_list(g.webview_patterns) + ", ";
  out += g.scope_key ? "std::optional<std::string>(" + cpp_string(*g.scope_key) + ")" : "std::nullopt";
  return out + "}";
}

struct Args {
  fs::path config, native_dir, capabilities, manifests, fallback_icon, out;
};

Args parse_args(int argc, char** argv) {
  Args a;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const fs::path value = argv[i + 1];
    if (key == "--config") a.config = value;
    else if (key == "--native-dir") a.native_dir = value;
    else if (key == "--capabilities") a.capabilities = value;
    else if (key == "--manifests") a.manifests = value;
    else if (key == "--fallback-icon") a.fallback_icon = value;
    else if (key == "--out") a.out = value;
    else fail("unknown option " + key);
  }
  if (a.config.empty() || a.native_dir.empty() || a.capabilities.empty() || a.manifests.empty() ||
      a.out.empty()) {
    fail("usage: gen_context --config FILE --native-dir DIR --capabilities DIR --manifests FILE "
         "[--fallback-icon PNG] --out FILE");
  }
  return a;
}

void emit_window(std::ostream& os, const json& w) {
  auto num = [&](const char* key) -> std::optional<std::string> {
    if (!w.contains(key) || w[key].is_null()) return std::nullopt;
    if (!w[key].is_number()) fail(std::string("window setting ") + key + " must be a number");
    return cpp_number(w[key]);
  };
  auto flag = [&](const char* key, bool fallback) {
    if (!w.contains(key)) return cpp_bool(fallback);
    if (!w[key].is_boolean()) fail(std::string("window setting ") + key + " must be true or false");
    return cpp_bool(w[key].get<bool>());
  };
  os << "  {\n    auto w = std::make_shared<WindowConfig>();\n";
  os << "    w->label = " << cpp_string(w.value("label", std::string("main"))) << ";\n";
  os << "    w->url = " << cpp_string(w.value("url", std::string("index.html"))) << ";\n";
  os << "    w->title = " << cpp_string(w.value("title", std::string())) << ";\n";
  os << "    w->inner_size = LogicalSize{" << num("width").value_or("800") << ", "
     << num("height").value_or("600") << "};\n";
  if (auto mw = num("minWidth")) {
    os << "    w->min_inner_size = LogicalSize{" << *mw << ", " << num("minHeight").value_or("0") << "};\n";
  }
  if (auto mw = num("maxWidth")) {
    os << "    w->max_inner_size = LogicalSize{" << *mw << ", " << num("maxHeight").value_or("0") << "};\n";
  }
  if (auto x = num("x")) {
    os << "    w->position = LogicalPosition{" << *x << ", " << num("y").value_or("0") << "};\n";
  }
  if (w.contains("backgroundColor")) {
    const auto& c = w["backgroundColor"];
    if (!c.is_array() || c.size() < 3 || c.size() > 4) fail("backgroundColor must be [r, g, b, a]");
    const int a = c.size() == 4 ? c[3].get<int>() : 255;
    os << "    w->background = Rgba{" << c[0].get<int>() << ", " << c[1].get<int>() << ", "
       << c[2].get<int>() << ", " << a << "};\n";
  }
  os << "    w->resizable = " << flag("resizable", true) << ";\n";
  os << "    w->decorations = " << flag("decorations", true) << ";\n";
  os << "    w->visible = " << flag("visible", true) << ";\n";
  os << "    w->focus = " << flag("focus", true) << ";\n";
  os << "    w->fullscreen = " << flag("fullscreen", false) << ";\n";
  os << "    w->maximized = " << flag("maximized", false) << ";\n";
  os << "    w->drag_drop_enabled = " << flag("dragDropEnabled", true) << ";\n";
  os << "    w->zoom_hotkeys_enabled = " << flag("zoomHotkeysEnabled", true) << ";\n";
  os << "    w->accept_downloads = " << flag("acceptDownloads", false) << ";\n";
  os << "    out.config.windows.push_back(std::move(w));\n  }\n";
}

}  // namespace

int main(int argc, char** argv) {
  const Args args = parse_args(argc, argv);
  const json config = read_json(args.config);

  const json build = config.value("build", json::object());
  const std::string frontend_dist = build.value("frontendDist", std::string("../dist"));
  const std::string dev_url = build.value("devUrl", std::string());
  const fs::path dist = (args.native_dir / frontend_dist).lexically_normal();
  if (!fs::is_directory(dist)) fail("the front-end folder " + dist.string() + " does not exist");

  // The embedded files, in a stable order.
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) fail("the front-end folder " + dist.string() + " is empty");

  std::optional<fs::path> icon_path;
  for (const auto& f : files) {
    const std::string name = f.filename().string();
    if (f.parent_path().filename() == "assets" && name.rfind("app-icon", 0) == 0 &&
        f.extension() == ".png") {
      icon_path = f;
    }
  }
  if (!icon_path) {
    if (args.fallback_icon.empty()) fail("no app-icon-*.png in " + (dist / "assets").string());
    std::cerr << "gen_context: no app-icon-*.png in the front-end folder; the window icon comes from "
              << args.fallback_icon.string() << '\n';
    icon_path = args.fallback_icon;
  }
  const Rgba icon = decode_png(*icon_path);

  // Access tables.
  AccessTables tables;
  if (auto err = tonalith::platform::read_manifests(read_json(args.manifests), tables.manifests)) {
    fail(args.manifests.string() + ": " + *err);
  }
  std::vector<fs::path> cap_files;
  for (const auto& entry : fs::directory_iterator(args.capabilities)) {
    if (entry.is_regular_file() && entry.path().extension() == ".json") cap_files.push_back(entry.path());
  }
  std::sort(cap_files.begin(), cap_files.end());
  std::vector<json> capabilities;
  for (const auto& f : cap_files) capabilities.push_back(read_json(f));
  if (auto err = tonalith::platform::resolve_capabilities(capabilities, tables)) fail(*err);

  std::ostringstream os;
  os << "// Generated by tools/gen_context.cpp from app.config.json, the front-end folder and\n"
        "// capabilities/. Do not edit.\n"
        "#include <memory>\n#include <optional>\n#include <span>\n#include <string>\n#include <vector>\n\n"
        "#include \"platform/context.h\"\n#include \"platform/platform.h\"\n#include \"platform/url.h\"\n\n"
        "namespace tonalith::platform {\n\nnamespace {\n\n";
  std::vector<std::pair<std::string, size_t>> entries;
  size_t stored = 0, original = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const auto bytes = read_file(files[i]);
    const auto packed = brotli(bytes);
    stored += packed.size();
    original += bytes.size();
    write_bytes(os, "asset_" + std::to_string(i), packed);
    entries.emplace_back("/" + fs::relative(files[i], dist).generic_string(), bytes.size());
    os << "constexpr std::size_t asset_" << i << "_size = " << packed.size() << ";\n\n";
  }
  os << "const AssetEntry asset_entries[] = {\n";
  for (size_t i = 0; i < entries.size(); ++i) {
    os << "    {" << cpp_string(entries[i].first) << ", std::span<const uint8_t>(asset_" << i
       << ", asset_" << i << "_size), " << entries[i].second << "},\n";
  }
  os << "};\n\n";
  write_bytes(os, "icon_rgba", icon.pixels);
  os << "\n}  // namespace\n\n";

  os << "EmbeddedAssets embedded_assets() {\n"
        "  return EmbeddedAssets{std::span<const AssetEntry>(asset_entries)};\n}\n\n";

  os << "std::optional<std::string> build_generated_context(EmbeddedAssets assets,\n"
        "                                                   ApplicationContext& out) {\n";
  // 1. the window configuration of "main" (and any other configured window).
  const json windows = config.value("app", json::object()).value("windows", json::array());
  for (const auto& w : windows) {
    if (w.value("create", true)) emit_window(os, w);
  }
  // 2. the development server address, parsed as a URL.
  os << "  if (!parse_url(" << cpp_string(dev_url) << ")) {\n"
     << "    return std::string(\"the development server address is not a URL: \") + "
     << cpp_string(dev_url) << ";\n  }\n";
  os << "  out.config.dev_url = " << cpp_string(dev_url) << ";\n";
  // 3. the front-end folder and the bundle icons.
  std::vector<std::string> icons;
  for (const auto& i : config.value("bundle", json::object()).value("icon", json::array())) {
    icons.push_back(i.get<std::string>());
  }
  os << "  out.config.frontend_dist = " << cpp_string(frontend_dist) << ";\n";
  os << "  out.config.bundle_icons = std::vector<std::string>" << cpp_list(icons) << ";\n";
  // 4. the rest of the configuration.
  os << "  out.config.product_name = " << cpp_string(config.value("productName", std::string())) << ";\n";
  os << "  out.config.version = " << cpp_string(config.value("version", std::string())) << ";\n";
  os << "  out.config.identifier = " << cpp_string(config.value("identifier", std::string())) << ";\n";
  // 5. the embedded-asset value, in a heap block of its own.
  os << "  out.assets = std::make_unique<AssetTable>(assets.entries);\n";
  // 6. the package info, its version parsed.
  const json package = config.value("package", json::object());
  const std::string version = config.value("version", std::string());
  os << "  {\n    const auto version = parse_semver(" << cpp_string(version) << ");\n"
     << "    if (!version) return std::string(\"the version is not a semantic version: \") + "
     << cpp_string(version) << ";\n"
     << "    out.package_info.name = " << cpp_string(config.value("productName", std::string())) << ";\n"
     << "    out.package_info.version = *version;\n"
     << "    out.package_info.authors = " << cpp_string(package.value("authors", std::string())) << ";\n"
     << "    out.package_info.description = " << cpp_string(package.value("description", std::string())) << ";\n"
     << "    out.package_info.crate_name = " << cpp_string(package.value("name", std::string())) << ";\n  }\n";
  // 7. the access-control tables.
  for (const auto& [name, m] : tables.manifests) {
    os << "  {\n    Manifest& m = out.access.manifests[" << cpp_string(name) << "];\n"
       << "    m.name = " << cpp_string(name) << ";\n";
    for (const auto& p : m.permissions) {
      os << "    m.permissions.push_back(Permission{" << cpp_string(p.name) << ", " << cpp_list(p.allow)
         << ", " << cpp_list(p.deny) << "});\n";
    }
    for (const auto& s : m.sets) {
      os << "    m.sets.push_back(PermissionSet{" << cpp_string(s.name) << ", std::vector<std::string>"
         << cpp_list(s.members) << "});\n";
    }
    os << "  }\n";
  }
  for (const auto* which : {&tables.allowed, &tables.denied}) {
    const char* member = which == &tables.allowed ? "allowed" : "denied";
    for (const auto& [command, grants] : *which) {
      os << "  out.access." << member << "[" << cpp_string(command) << "] = {";
      for (size_t i = 0; i < grants.size(); ++i) os << (i ? ", " : "") << cpp_grant(grants[i]);
      os << "};\n";
    }
  }
  os << "  out.access.app_defines_permissions = false;\n";
  // 8. last, the default window icon.
  os << "  out.default_window_icon = WindowIcon{std::span<const uint8_t>(icon_rgba, "
     << icon.pixels.size() << "), " << icon.width << ", " << icon.height << "};\n";
  os << "  return std::nullopt;\n}\n\n";

  os << "std::optional<std::string> context_builder_entry(EmbeddedAssets assets,\n"
        "                                                 std::unique_ptr<ApplicationContext>& out) {\n"
        "  auto context = std::make_unique<ApplicationContext>();\n"
        "  if (auto error = build_generated_context(assets, *context)) return error;\n"
        "  out = std::move(context);\n"
        "  return std::nullopt;\n}\n\n"
        "}  // namespace tonalith::platform\n";

  // Written beside the target and renamed, so a failed run leaves the old file whole.
  fs::create_directories(args.out.parent_path());
  const fs::path tmp = args.out.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary);
    out << os.str();
    if (!out) fail("cannot write " + tmp.string());
  }
  fs::rename(tmp, args.out);
  std::cerr << "gen_context: " << files.size() << " files, " << original << " bytes stored as " << stored
            << " bytes; " << tables.allowed.size() << " allowed built-in commands\n";
  return 0;
}
