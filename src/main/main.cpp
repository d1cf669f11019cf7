#include "main/startup.hpp"
#include "os/os.hpp"
#include "os/stdio_guard.hpp"

int main(int argc, char** argv) {
  // Before anything is opened: a missing standard stream must not be taken
  // by a file the program opens.
  tarvex::os::GuardStandardStreams();
  tarvex::os::PrepareStdio();
  tarvex::os::PrepareSignals();
  const std::vector<std::string> args = tarvex::os::Args(argc, argv);
  const int status = tarvex::main::Start(args, tarvex::main::Default());
  tarvex::os::Exit(status);
}
