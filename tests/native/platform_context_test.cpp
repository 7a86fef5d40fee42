// The generated application context as the platform reads it.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include "platform/context.h"
#include "platform/platform.h"
#include "platform/url.h"

namespace {

using namespace tonalith::platform;

TEST(ApplicationContext, BuildsTheMainWindowConfigurationAndPackageInfo) {
  std::unique_ptr<ApplicationContext> context;
  ASSERT_FALSE(context_builder_entry(embedded_assets(), context).has_value());
  ASSERT_TRUE(context);

  const AppConfig& c = context->config;
  EXPECT_EQ(c.product_name, "QRVN Tonalith");
  EXPECT_EQ(c.version, "1.0.0");
  EXPECT_FALSE(c.identifier.empty());
  EXPECT_EQ(c.dev_url, "http://127.0.0.1:1420/");
  EXPECT_EQ(c.frontend_dist, "../dist");
  EXPECT_EQ(c.bundle_icons, std::vector<std::string>{"icons/icon.icns"});

  ASSERT_EQ(c.windows.size(), 1u);
  const WindowConfig& w = *c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "QRVN Tonalith");
  EXPECT_EQ(w.inner_size.width, 1450);
  EXPECT_EQ(w.inner_size.height, 900);
  ASSERT_TRUE(w.min_inner_size.has_value());
  EXPECT_EQ(w.min_inner_size->width, 960);
  EXPECT_EQ(w.min_inner_size->height, 640);
  EXPECT_FALSE(w.max_inner_size.has_value());
  EXPECT_FALSE(w.position.has_value());
  EXPECT_EQ(w.background.r, 16);
  EXPECT_EQ(w.background.g, 19);
  EXPECT_EQ(w.background.b, 23);
  EXPECT_EQ(w.background.a, 255);
  EXPECT_FALSE(w.drag_drop_enabled);
  EXPECT_FALSE(w.zoom_hotkeys_enabled);
  EXPECT_TRUE(w.accept_downloads);
  EXPECT_TRUE(w.resizable && w.decorations && w.visible && w.focus);
  EXPECT_FALSE(w.fullscreen || w.maximized);

  const PackageInfo& p = context->package_info;
  EXPECT_EQ(p.name, "QRVN Tonalith");
  EXPECT_EQ(p.version.to_string(), "1.0.0");
  EXPECT_EQ(p.version.major, 1u);
  EXPECT_EQ(p.description, "QRVN Tonalith by Quorvane");
  EXPECT_EQ(p.crate_name, "qrvn-tonalith");
  EXPECT_TRUE(p.authors.empty());

  ASSERT_TRUE(context->assets);
  EXPECT_TRUE(context->assets->get("/index.html").has_value());
}

std::vector<uint8_t> decode_rgba(const std::vector<uint8_t>& png, uint32_t& w, uint32_t& h) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return {};
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> out(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr)) return {};
  w = image.width;
  h = image.height;
  return out;
}

TEST(ApplicationContext, TheWindowIconIsTheDecodedAppIconPixelForPixel) {
  ApplicationContext context;
  ASSERT_FALSE(build_generated_context(embedded_assets(), context).has_value());
  const WindowIcon& icon = context.default_window_icon;
  EXPECT_EQ(icon.width, 512u);
  EXPECT_EQ(icon.height, 512u);
  ASSERT_EQ(icon.rgba.size(), 1048576u);

  std::optional<std::vector<uint8_t>> png;
  for (const auto& entry : context.assets->entries()) {
    if (entry.key.starts_with("/assets/app-icon-") && entry.key.ends_with(".png")) {
      png = context.assets->get(entry.key);
    }
  }
  if (!png) GTEST_SKIP() << "the built page carries no app-icon asset";
  uint32_t w = 0, h = 0;
  const auto pixels = decode_rgba(*png, w, h);
  ASSERT_EQ(w, 512u);
  ASSERT_EQ(h, 512u);
  EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), icon.rgba.begin(), icon.rgba.end()));
}

TEST(SemVer, ParsesAndPrintsValidVersions) {
  const std::vector<std::tuple<std::string, uint64_t, uint64_t, uint64_t, std::string, std::string>>
      cases = {
          {"1.0.0", 1, 0, 0, "", ""},
          {"0.0.0", 0, 0, 0, "", ""},
          {"10.20.30", 10, 20, 30, "", ""},
          {"2.1.3-rc.1+build.5", 2, 1, 3, "rc.1", "build.5"},
          {"1.0.0-alpha-beta", 1, 0, 0, "alpha-beta", ""},
          {"1.0.0+001", 1, 0, 0, "", "001"},
          {"1.0.0-0A.is.legal", 1, 0, 0, "0A.is.legal", ""},
          {"18446744073709551615.0.0", 18446744073709551615ull, 0, 0, "", ""},
      };
  for (const auto& [text, major, minor, patch, pre, build] : cases) {
    const auto v = parse_semver(text);
    ASSERT_TRUE(v.has_value()) << text;
    EXPECT_EQ(v->major, major) << text;
    EXPECT_EQ(v->minor, minor) << text;
    EXPECT_EQ(v->patch, patch) << text;
    EXPECT_EQ(v->pre, pre) << text;
    EXPECT_EQ(v->build, build) << text;
    EXPECT_EQ(v->to_string(), text);
  }
}

TEST(SemVer, RefusesMalformedVersions) {
  for (const char* text : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.00.0", "1.0.0-", "1.0.0+",
                           "1.0.0-01", "1.0.0-a..b", "1.0.0+a+b", "v1.0.0", "1.0.0 ", " 1.0.0",
                           "1..0", "1.0.x", "-1.0.0", "18446744073709551616.0.0", "1.0.0-a_b"}) {
    EXPECT_FALSE(parse_semver(text).has_value()) << '"' << text << '"';
  }
}

TEST(Url, ReadsAbsoluteAddresses) {
  const auto dev = parse_url("http://127.0.0.1:1420/");
  ASSERT_TRUE(dev.has_value());
  EXPECT_EQ(dev->scheme, "http");
  EXPECT_EQ(dev->host, "127.0.0.1");
  EXPECT_EQ(dev->port, std::optional<uint16_t>(1420));
  EXPECT_EQ(dev->path, "/");

  const auto page = parse_url("TONALITH://LocalHost/assets/a.js?x=1#top");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->scheme, "tonalith");
  EXPECT_EQ(page->host, "localhost");
  EXPECT_FALSE(page->port.has_value());
  EXPECT_EQ(page->path, "/assets/a.js");
  EXPECT_EQ(page->query, "x=1");
  EXPECT_EQ(page->fragment, "top");

  const auto mail = parse_url("mailto:someone@example.com");
  ASSERT_TRUE(mail.has_value());
  EXPECT_EQ(mail->scheme, "mailto");
  EXPECT_EQ(mail->path, "someone@example.com");

  for (const char* bad : {"", "127.0.0.1:1420", "://x", "1http://x/", "http://", "http://:80/",
                          "http://host:99999/", "http://host:/", "http://a b/", "http://u@h/",
                          "http://host/a b", "mailto:"}) {
    EXPECT_FALSE(parse_url(bad).has_value()) << bad;
  }
}

}  // namespace
