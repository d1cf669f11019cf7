#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace tarvex::cli {

struct Flag {
  std::string name;           // long name, e.g. "recursive"
  std::string alias;          // short name, e.g. "r"
  bool takes_value = false;   // text flag when true, boolean flag otherwise
  std::string placeholder;    // shown after a text flag's names, e.g. "string"
  std::string usage;          // help text
  std::string default_value;  // text flags only; shown in help when not empty
};

// What a hook sees of the parsed command line of its command.
class Context {
 public:
  [[nodiscard]] bool Bool(const std::string& name) const;
  // The flag's value, or its default when not given.
  [[nodiscard]] std::string String(const std::string& name) const;
  [[nodiscard]] bool IsSet(const std::string& name) const;
  [[nodiscard]] const std::vector<std::string>& Args() const { return args; }

  std::map<std::string, std::string> values;  // by long name, as given (booleans "true"/"false")
  std::map<std::string, std::string> defaults;
  std::vector<std::string> args;  // positional arguments in order
};

using Hook = std::function<Status(const Context&)>;

struct Command {
  std::string name;
  std::string alias;
  std::string usage;       // one-line description
  std::string args_usage;  // "[directories or files...]"
  std::vector<Flag> flags;  // the help flag is appended by the tree
  Hook before;  // may be empty
  Hook action;  // may be empty
  Hook after;   // may be empty
};

}  // namespace tarvex::cli
