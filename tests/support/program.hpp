#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvex::testing {

struct ProgramResult {
  std::string out;
  std::string err;
  int status = -1;
};

struct RunOptions {
  std::string cwd;                   // working directory; the test's own when empty
  std::optional<std::string> input;  // standard input; the null device when absent
  // Environment entries set on top of the inherited ones (an empty value
  // removes the variable).
  std::vector<std::pair<std::string, std::string>> env;
};

// The folder of the running test program, where the build puts tarvex and
// the helper programs (tarvex_stubtool) too.
std::string TestBinaryDir();

// The path of a program built beside the tests ("tarvex" gives tarvex or
// tarvex.exe).
std::string SiblingProgram(const std::string& name);

// Runs a program with arguments and collects both streams byte for byte and
// its exit status. A program that cannot be started fails the test.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const RunOptions& options = {});

// Runs the built tarvex.
ProgramResult RunTarvex(const std::vector<std::string>& args, const RunOptions& options = {});

}  // namespace tarvex::testing
