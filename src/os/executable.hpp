#pragma once

#include <string>

namespace tarvex::os::detail {

// The program's own path as the process was started with it (its first
// argument), kept by Args; empty before. The portable form of Executable
// finds the running executable from it.
std::string& ProgramArgument();

}  // namespace tarvex::os::detail
