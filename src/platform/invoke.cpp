// Reading the page's command arguments, and the platform's own rejections.
#include <cmath>
#include <string>

#include "platform/platform.h"

namespace tonalith::platform {

namespace {

// Enough of the value to recognise it; a page may send megabytes.
constexpr size_t shown_value_bytes = 200;

std::string kind_of(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "a number";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    default: return "an unreadable value";
  }
}

std::string shown(const Json& value) {
  std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (text.size() <= shown_value_bytes) return text;
  size_t cut = shown_value_bytes;
  // Never end inside a UTF-8 sequence.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut) + "\u2026";
}

}  // namespace

Error argument_error(const std::string& command, const std::string& key, const Json* found,
                     const std::string& expected) {
  std::string text = "invalid argument `" + key + "` of command `" + command + "`: ";
  if (found == nullptr) return Error{text + "the key `" + key + "` is missing"};
  return Error{text + "expected " + expected + ", found " + kind_of(*found) + " " + shown(*found)};
}

const Json* Arguments::find(const std::string& key) const {
  if (!args_.is_object()) return nullptr;
  const auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

Error Arguments::error(const std::string& key, const Json* found, const std::string& expected) const {
  return argument_error(command_, prefix_ + key, found, expected);
}

Result<std::string> Arguments::string(const std::string& key) const {
  const Json* found = find(key);
  if (found == nullptr || !found->is_string()) return error(key, found, "a string");
  return found->get_ref<const std::string&>();
}

Result<std::string> Arguments::optional_string(const std::string& key, std::string fallback) const {
  const Json* found = find(key);
  if (found == nullptr || found->is_null()) return fallback;
  if (!found->is_string()) return error(key, found, "a string");
  return found->get_ref<const std::string&>();
}

Result<double> Arguments::number(const std::string& key) const {
  const Json* found = find(key);
  if (found == nullptr || !found->is_number()) return error(key, found, "a number");
  const double value = found->get<double>();
  if (!std::isfinite(value)) return error(key, found, "a finite number");
  return value;
}

Result<uint64_t> Arguments::unsigned_integer(const std::string& key, const std::string& what) const {
  const Json* found = find(key);
  if (found == nullptr || !found->is_number_unsigned()) return error(key, found, what);
  return found->get<uint64_t>();
}

Json Arguments::any(const std::string& key) const {
  const Json* found = find(key);
  return found == nullptr ? Json(nullptr) : *found;
}

Result<Arguments> Arguments::object(const std::string& key) const {
  const Json* found = find(key);
  if (found == nullptr || !found->is_object()) return error(key, found, "an object");
  return Arguments(command_, *found, prefix_ + key + ".");
}

Result<std::string> string_argument(const Invocation& inv, const std::string& key) {
  return Arguments(inv.command, inv.args).string(key);
}

Error command_not_found(const std::string& command) {
  return Error{"command `" + command + "` not found"};
}

}  // namespace tonalith::platform
