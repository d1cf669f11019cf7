#include "main/startup.hpp"
#include "os/os.hpp"

int main(int argc, char** argv) {
  tarvex::os::PrepareStdio();
  tarvex::os::PrepareSignals();
  const std::vector<std::string> args = tarvex::os::Args(argc, argv);
  const int status = tarvex::main::Start(args, tarvex::main::Default());
  tarvex::os::Exit(status);
}
