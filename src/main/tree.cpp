/*
 * Builds the command tree: three processing commands with the same flags and hooks, followed by
 * the installer's commands. The hooks work through one shared options object, in which the action
 * records the chosen command, and the after hook then fills in the rest from the command line and
 * runs the job. The action therefore has to run before the after hook, which reads the recorded
 * command.
 */
#include "app/app.hpp"
#include "detector/detector.hpp"
#include "filesystem/filesystem.hpp"
#include "installer/installer.hpp"
#include "main/startup.hpp"
#include "os/os.hpp"
#include "template/template.hpp"

namespace tarvex::main {

namespace {

constexpr const char* kArgsUsage = "[directories or files...]";

cli::Flag boolFlag(std::string name, std::string alias, std::string usage) {
  cli::Flag flag;
  flag.name = std::move(name);
  flag.alias = std::move(alias);
  flag.usage = std::move(usage);
  return flag;
}

// The flags the three processing commands share.
std::vector<cli::Flag> processingFlags(const options::Options& options) {
  cli::Flag templateFlag;
  templateFlag.name = "template";
  templateFlag.alias = "t";
  templateFlag.takes_value = true;
  templateFlag.placeholder = "string";
  templateFlag.usage = "filename template";
  // Read from the options, so the default given to the flag is the template the options start
  // with.
  templateFlag.default_value = options.Template->String();
  return {
      boolFlag("recursive", "r", "recursively process sub-directories"),
      std::move(templateFlag),
      boolFlag("json", "j", "format output as JSON"),
  };
}

// Switches both log streams to JSON lines when --json is set.
cli::Hook beforeHook(std::shared_ptr<logger::Logger> logger) {
  // The hook owns its share of the logger, so it stays usable after newTree has returned. Until it
  // runs the logger keeps its current format; an invalid configuration, reported before the tree
  // exists, is therefore logged without regard to --json.
  return [logger = std::move(logger)](const cli::Context& context) -> Status {
    if (context.Bool("json")) {
      logger->SetJSONFormatter();
    }
    return {};
  };
}

// Does no work on files itself: it only records which command was chosen. The three commands
// differ in the kind bound here, while the options object is the same for all of them.
cli::Hook actionFor(std::shared_ptr<options::Options> options, command::Command kind) {
  return [options = std::move(options), kind](const cli::Context&) -> Status {
    options->Command = kind;
    return {};
  };
}

// Completes the options from the command line and runs the job.
cli::Hook afterHook(std::shared_ptr<options::Options> options,
                    std::shared_ptr<logger::Logger> logger) {
  return [options = std::move(options),
          logger = std::move(logger)](const cli::Context& context) -> Status {
    // The flag can only switch recursion on; when it is absent the value already in the options
    // stays.
    if (context.Bool("recursive")) {
      options->Recursive = true;
    }
    // Unlike Recursive and Paths, the template is replaced on every run, with whatever text the
    // context gives for the flag.
    options->Template = template_::New(context.String("template"));
    // Without arguments the paths already in the options are kept rather than replaced by an empty
    // list.
    if (!context.Args().empty()) {
      options->Paths = context.Args();
    }
    // A copy's temporary files are removed when a signal ends the run; list
    // and move leave none, and need no thread waiting for the signal.
    if (options->Command == command::CommandCopy) {
      os::TakeEndingSignals();
    }
    // The detector and the app share this one filesystem object.
    auto fs = filesystem::New();
    auto det = detector::New(fs, {"ffprobe", "mediainfo", "exiftool"});
    app::New(options, fs, det, logger)->Run();
    return {};
  };
}

// The shared flags and hooks are taken by reference and copied into each command, so one set
// serves all three calls; the action belongs to a single command and is moved in.
cli::Command processingCommand(std::string name, std::string alias, std::string usage,
                               const std::vector<cli::Flag>& flags, const cli::Hook& before,
                               cli::Hook action, const cli::Hook& after) {
  cli::Command command;
  command.name = std::move(name);
  command.alias = std::move(alias);
  command.usage = std::move(usage);
  command.args_usage = kArgsUsage;
  command.flags = flags;
  command.before = before;
  command.action = std::move(action);
  command.after = after;
  return command;
}

}  // namespace

cli::App newTree(const config::Config& config, const std::shared_ptr<options::Options>& options,
                 const std::shared_ptr<logger::Logger>& logger, const Environment& environment) {
  cli::App app;
  app.name = config.Name;
  app.usage = config.Tagline;
  app.version = config.Version;
  app.args_usage = kArgsUsage;
  app.authors = {config.Author + " <" + config.Email + ">"};

  app.flags = {boolFlag("version", "v", "print version")};
  app.version_flag = "version";
  // config is captured by reference while the logger and both functions are copied, so the caller
  // must keep the configuration alive for as long as the returned app may print the version.
  app.version_printer = [logger, &config, out = environment.output.out,
                         executable = environment.executable] {
    printVersion(*logger, config, out, executable);
  };

  app.extra_help = "HINT:\n   Use \"" + config.Name +
                   " command --help\" for more information about a command.\n\n"
                   "WEBSITE:\n   " +
                   config.Url + "\n\nSUPPORT:\n   " + config.Support + "\n\n";

  const std::vector<cli::Flag> flags = processingFlags(*options);
  const cli::Hook before = beforeHook(logger);
  const cli::Hook after = afterHook(options, logger);
  app.commands = {
      processingCommand("list", "ls", "list files", flags, before,
                        actionFor(options, command::CommandList), after),
      processingCommand("move", "mv", "move (rename) files", flags, before,
                        actionFor(options, command::CommandMove), after),
      processingCommand("copy", "cp", "copy files", flags, before,
                        actionFor(options, command::CommandCopy), after),
  };
  // Appended after the assignment above, which replaces the whole list and would discard commands
  // added earlier.
  for (cli::Command& command : installer::GetCommands(environment.output.out)) {
    app.commands.push_back(std::move(command));
  }
  return app;
}

}  // namespace tarvex::main
