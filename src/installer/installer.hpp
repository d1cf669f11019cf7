#pragma once

#include <istream>
#include <vector>

#include "cli/cli.hpp"
#include "common/error.hpp"
#include "installer/dialogue.hpp"

namespace tarvex::installer {

// The install and uninstall command descriptions, appended after copy. Their
// dialogue prints through out, the writer the rest of the program prints its
// plain lines with, and reads the answer from standard input.
std::vector<cli::Command> GetCommands(LineWriter out);

// The actions of the two commands. The dialogue reads one line from in and
// prints plain lines through out.
Status install(std::istream& in, const LineWriter& out);
Status uninstall(const LineWriter& out);

}  // namespace tarvex::installer
