/*
 * Looks parsed flags up by long name: what was given, in values, wins over defaults, which only
 * String consults.
 */
#include "cli/cli.hpp"

namespace tarvex::cli {

bool Context::Bool(const std::string& name) const {
  auto it = values.find(name);
  return it != values.end() && it->second == "true";
}

std::string Context::String(const std::string& name) const {
  if (auto it = values.find(name); it != values.end()) {
    return it->second;
  }
  if (auto it = defaults.find(name); it != defaults.end()) {
    return it->second;
  }
  return "";
}

// A default alone does not count as set.
bool Context::IsSet(const std::string& name) const { return values.contains(name); }

}  // namespace tarvex::cli
