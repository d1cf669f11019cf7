#pragma once

#include <cstdint>
#include <string>

namespace tarvex::command {

// The kind of processing command that runs.
enum class Command : std::int32_t {
  CommandList = 0,
  CommandMove = 1,
  CommandCopy = 2,
};

inline constexpr Command CommandList = Command::CommandList;
inline constexpr Command CommandMove = Command::CommandMove;
inline constexpr Command CommandCopy = Command::CommandCopy;

// "list", "move", "copy", or "untitled" for any other value.
std::string GetLabel(Command command);

}  // namespace tarvex::command
