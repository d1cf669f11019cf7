/*
 * Maps a command value to its label; values outside the enumerators reach the final return.
 */
#include "command/command.hpp"

namespace tarvex::command {

std::string GetLabel(Command command) {
  switch (command) {
    case Command::CommandList:
      return "list";
    case Command::CommandMove:
      return "move";
    case Command::CommandCopy:
      return "copy";
  }
  return "untitled";
}

}  // namespace tarvex::command
