#pragma once

#include <iostream>
#include <istream>
#include <ostream>
#include <vector>

#include "cli/cli.hpp"
#include "common/error.hpp"

namespace tarvex::installer {

// The install and uninstall command descriptions, appended after copy.
std::vector<cli::Command> GetCommands();

// The actions of the two commands. The dialogue reads one line from in and
// prints plain lines on out.
Status install(std::istream& in, std::ostream& out);
Status uninstall(std::ostream& out);

}  // namespace tarvex::installer
