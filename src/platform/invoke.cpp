// Reading the page's command arguments, and the platform's own rejections.
#include <string>

#include "platform/platform.h"

namespace tonalith::platform {

namespace {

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

}  // namespace

Error argument_error(const std::string& command, const std::string& key, const Json* found) {
  std::string text = "invalid argument `" + key + "` of command `" + command + "`: ";
  if (found == nullptr) return Error{text + "the key `" + key + "` is missing"};
  return Error{text + "expected a string, found " + kind_of(*found) + " " + found->dump()};
}

Result<std::string> string_argument(const Invocation& inv, const std::string& key) {
  const Json* found = nullptr;
  if (inv.args.is_object()) {
    auto it = inv.args.find(key);
    if (it != inv.args.end()) found = &*it;
  }
  if (found == nullptr || !found->is_string()) return argument_error(inv.command, key, found);
  return found->get<std::string>();
}

Error command_not_found(const std::string& command) {
  return Error{"command `" + command + "` not found"};
}

}  // namespace tonalith::platform
