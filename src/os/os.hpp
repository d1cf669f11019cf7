#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace tarvex::os {

// The process's arguments as UTF-8 texts, the program's path first. On
// Windows they come from the system's UTF-16 command line.
std::vector<std::string> Args(int argc, char** argv);

// Makes the standard streams carry bytes unchanged (no text-mode translation
// on Windows).
void PrepareStdio();

// The full path of the running executable, as the operating system reports it.
Result<std::string> Executable();

// Ends the process at once with the status.
[[noreturn]] void Exit(int status);

}  // namespace tarvex::os
