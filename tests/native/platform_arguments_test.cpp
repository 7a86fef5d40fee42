// Reading command arguments that the page sent: every wrong shape is an
// argument error naming the key and the command, never an exception.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"

namespace tonalith {
namespace {

using platform::Arguments;
using platform::Json;

Json nested(int depth) {
  Json v = "core";
  for (int i = 0; i < depth; ++i) v = Json{{"a", v}};
  return v;
}

template <class T>
std::string error_of(const platform::Result<T>& r) {
  return r ? std::string("(no error)") : r.error().message;
}

const std::string prefix = "invalid argument `k` of command `c`: ";

TEST(Arguments, AWrongShapeIsAnArgumentErrorForEveryKindOfRead) {
  struct Case {
    const char* what;
    Json args;
    std::string string_error, number_error, id_error, object_error;
  };
  const std::string missing = prefix + "the key `k` is missing";
  const Case cases[] = {
      {"missing", Json::object(), missing, missing, missing, missing},
      {"args not an object", Json::array({1, 2}), missing, missing, missing, missing},
      {"null", {{"k", nullptr}}, prefix + "expected a string, found null null",
       prefix + "expected a number, found null null", prefix + "expected an id, found null null",
       prefix + "expected an object, found null null"},
      {"boolean", {{"k", true}}, prefix + "expected a string, found a boolean true",
       prefix + "expected a number, found a boolean true", prefix + "expected an id, found a boolean true",
       prefix + "expected an object, found a boolean true"},
      {"text", {{"k", "12"}}, "", prefix + "expected a number, found a string \"12\"",
       prefix + "expected an id, found a string \"12\"", prefix + "expected an object, found a string \"12\""},
      {"negative", {{"k", -3}}, prefix + "expected a string, found a number -3", "",
       prefix + "expected an id, found a number -3", prefix + "expected an object, found a number -3"},
      {"fraction", {{"k", 2.5}}, prefix + "expected a string, found a number 2.5", "",
       prefix + "expected an id, found a number 2.5", prefix + "expected an object, found a number 2.5"},
      {"huge", Json::parse(R"({"k": 1e308})"), prefix + "expected a string, found a number 1e+308", "",
       prefix + "expected an id, found a number 1e+308", prefix + "expected an object, found a number 1e+308"},
      {"beyond 64 bits", Json::parse(R"({"k": 184467440737095516150})"),
       prefix + "expected a string, found a number 1.844674407370955e+20", "",
       prefix + "expected an id, found a number 1.844674407370955e+20",
       prefix + "expected an object, found a number 1.844674407370955e+20"},
      {"array", {{"k", Json::array({"x"})}}, prefix + "expected a string, found an array [\"x\"]",
       prefix + "expected a number, found an array [\"x\"]", prefix + "expected an id, found an array [\"x\"]",
       prefix + "expected an object, found an array [\"x\"]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Arguments args("c", c.args);
    EXPECT_EQ(c.string_error.empty() ? "(no error)" : c.string_error, error_of(args.string("k")));
    EXPECT_EQ(c.number_error.empty() ? "(no error)" : c.number_error, error_of(args.number("k")));
    EXPECT_EQ(c.id_error, error_of(args.unsigned_integer("k", "an id")));
    EXPECT_EQ(c.object_error, error_of(args.object("k")));
  }
}

TEST(Arguments, GoodValuesAreReadAndOptionalKeysTakeTheirFallbackWhenAbsentOrNull) {
  const Arguments args("c", {{"s", "looks"}, {"n", -1.5}, {"id", 18446744073709551615ull}, {"none", nullptr}});
  EXPECT_EQ(args.string("s").value(), "looks");
  EXPECT_EQ(args.number("n").value(), -1.5);
  EXPECT_EQ(args.unsigned_integer("id", "an id").value(), 18446744073709551615ull);
  EXPECT_EQ(args.optional_string("none", "main").value(), "main");
  EXPECT_EQ(args.optional_string("absent", "main").value(), "main");
  EXPECT_EQ(args.optional_string("s", "main").value(), "looks");
  EXPECT_EQ(error_of(args.optional_string("n", "main")),
            "invalid argument `n` of command `c`: expected a string, found a number -1.5");
  EXPECT_EQ(args.any("absent"), nullptr);
  EXPECT_EQ(args.any("n"), -1.5);
}

TEST(Arguments, ANestedObjectNamesItsKeysWithTheirPath) {
  const Arguments args("plugin:event|emit_to", {{"target", {{"kind", 7}, {"label", nullptr}}}});
  auto target = args.object("target");
  ASSERT_TRUE(target);
  EXPECT_EQ(error_of(target.value().optional_string("kind", "")),
            "invalid argument `target.kind` of command `plugin:event|emit_to`: expected a string, found a "
            "number 7");
  EXPECT_EQ(error_of(target.value().string("label")),
            "invalid argument `target.label` of command `plugin:event|emit_to`: expected a string, found "
            "null null");
}

TEST(Arguments, TheErrorShowsABoundedReadableExcerptOfAnyValue) {
  // Bytes that are not UTF-8 (the fake and native callers can hold them) are
  // replaced, so the error can itself be sent as JSON.
  const Arguments bad("c", {{"k", Json::array({std::string("\xff\xfe ok")})}});
  const std::string text = error_of(bad.string("k"));
  EXPECT_EQ(text, prefix + "expected a string, found an array [\"\xEF\xBF\xBD\xEF\xBF\xBD ok\"]");
  EXPECT_NO_THROW((void)Json(text).dump());

  const Arguments deep("c", {{"k", nested(1000)}});
  const std::string long_text = error_of(deep.string("k"));
  EXPECT_EQ(long_text.rfind(prefix + "expected a string, found an object {\"a\":{\"a\":", 0), 0u) << long_text;
  EXPECT_LT(long_text.size(), 400u);
  EXPECT_EQ(long_text.substr(long_text.size() - 3), "\u2026");

  // A cut never splits a character.
  // The excerpt's 200th byte falls inside the first "\u00e9".
  const Arguments wide("c", {{"k", Json::array({std::string(197, 'x') + "\u00e9\u00e9\u00e9"})}});
  const std::string cut = error_of(wide.number("k"));
  EXPECT_NO_THROW((void)Json(cut).dump()) << cut;
  EXPECT_EQ(cut.substr(cut.size() - 6), "xxx\u2026");
}

}  // namespace
}  // namespace tonalith
