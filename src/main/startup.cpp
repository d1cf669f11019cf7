/*
 * Sets up the process's environment and runs the command line on it: the configuration is checked
 * first, then the command tree is built and run.
 */
#include "main/startup.hpp"

#include "console/console.hpp"
#include "os/os.hpp"

namespace tarvex::main {

Environment Default() {
  Environment environment;
  environment.logger = logger::New();
  // Plain lines share the log's writers; like a log line, a page that cannot
  // be written is lost.
  environment.output.out = [](std::string_view bytes) { (void)console::Stdout()->Write(bytes); };
  environment.output.err = [](std::string_view bytes) { (void)console::Stderr()->Write(bytes); };
  environment.document = config::EmbeddedDocument();
  environment.executable = [] { return os::Executable(); };
  return environment;
}

int Start(std::span<const std::string> args, const Environment& environment) {
  const std::shared_ptr<logger::Logger>& logger = environment.logger;

  auto config = config::New(environment.document);
  if (!config) {
    // The default logger's exit action ends the process inside Fatal; the return is reached only
    // with an exit action that comes back.
    logger->Fatal(config.error().Message());
    return 1;
  }
  const std::shared_ptr<options::Options> options = options::New();
  // The tree keeps a reference to the configuration, so config must live until Run has returned.
  const cli::App tree = newTree(**config, options, logger, environment);

  // Drops the program's path; subspan(1) on an empty span would be undefined.
  const std::span<const std::string> rest = args.empty() ? args : args.subspan(1);
  auto status = cli::Run(tree, rest, environment.output);
  if (!status) {
    logger->Fatal(status.error().Message());
    return 1;
  }
  return *status;
}

}  // namespace tarvex::main
