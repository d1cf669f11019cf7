#include "installer/shortcut.hpp"

#include <string_view>
#include <utility>

#include "os/os.hpp"

namespace tarvex::installer {

Shortcut::Shortcut(std::string key, std::string label, std::string binary,
                   std::vector<std::string> args, registry::Registry& registry)
    : key_(std::move(key)),
      label_(std::move(label)),
      binary_(std::move(binary)),
      args_(std::move(args)),
      registry_(&registry) {}

Shortcut NewShortcut(std::string key, std::string label, std::string binary,
                     std::vector<std::string> args, registry::Registry& registry) {
  return Shortcut(std::move(key), std::move(label), std::move(binary), std::move(args), registry);
}

std::string Shortcut::GetCommand() const {
  std::string command = binary_;
  for (const std::string& arg : args_) {
    command += ' ';
    command += arg;
  }
  return command;
}

std::string Shortcut::iconValue() const { return "\"" + binary_ + "\""; }

namespace {

// Characters that cmd.exe reads as more than a part of a path outside double
// quotes: separators (blank, tab, comma, semicolon, equals sign), command
// chaining and redirection (& | < >), grouping ( ), its escape character ^
// and variable markers % !.
constexpr std::string_view kCmdSpecial = " \t&()^%!,;=<>|";

}  // namespace

std::string Shortcut::commandValue() const {
  std::string command = GetCommand();
  if (binary_.find_first_of(kCmdSpecial) != std::string::npos) {
    // cmd.exe /k strips the outer quotes; the inner ones keep the path whole
    // and its special characters literal.
    command = "\"" + binary_ + "\"" + command.substr(binary_.size());
  }
  // Explorer starts a folder's verb in the folder that holds it: the chosen
  // folder comes as %V, and is always quoted, since any name may hold a
  // character that cmd.exe would read. "\." follows it because a drive's
  // root comes as C:\, whose last backslash would escape the closing quote in
  // the program's argument rule; C:\\. and D:\Photos\. name the folder itself.
  return "cmd.exe /k \"" + command + " \"%V\\.\"\" & pause";
}

Status Shortcut::createKey(const std::string& parent) const {
  const std::string path = parent + "\\" + key_;
  auto key = registry_->CreateKey(path, registry::KeyAllAccess);
  if (!key) {
    return std::unexpected(key.error());
  }
  if (auto ok = registry_->SetString(*key, "", label_); !ok) {
    registry_->Close(*key);
    return ok;
  }
  if (auto ok = registry_->SetString(*key, "Icon", iconValue()); !ok) {
    registry_->Close(*key);
    return ok;
  }
  auto command = registry_->CreateKey(path + "\\command", registry::KeyAllAccess);
  if (!command) {
    registry_->Close(*key);
    return std::unexpected(command.error());
  }
  Status outcome = registry_->SetString(*command, "", commandValue());
  registry_->Close(*command);
  registry_->Close(*key);
  return outcome;
}

Status Shortcut::deleteKey(const std::string& parent) const {
  const std::string path = parent + "\\" + key_;
  if (auto ok = registry_->DeleteKey(path + "\\command"); !ok) {
    return ok;
  }
  return registry_->DeleteKey(path);
}

Status Shortcut::Install() const {
  for (const std::string& parent : ShortcutParents) {
    if (auto ok = createKey(parent); !ok) {
      return ok;
    }
  }
  return {};
}

Status Shortcut::Uninstall() const {
  for (const std::string& parent : ShortcutParents) {
    if (auto ok = deleteKey(parent); !ok) {
      return ok;
    }
  }
  return {};
}

Result<Shortcuts> defaultShortcuts(registry::Registry& registry) {
  auto binary = os::Executable();
  if (!binary) {
    return std::unexpected(binary.error());
  }
  struct Entry {
    const char* choice;
    const char* key;
    const char* label;
    std::vector<std::string> args;
  };
  const Entry entries[] = {
      {"a", "tarvex_a_move", "tarvex here - move", {"mv"}},
      {"b", "tarvex_b_move_recursive", "tarvex here - move && recursive", {"mv", "-r"}},
      {"c", "tarvex_c_copy", "tarvex here - copy", {"cp"}},
      {"d", "tarvex_d_copy_recursive", "tarvex here - copy && recursive", {"cp", "-r"}},
      {"e", "tarvex_e_list", "tarvex here - list", {"ls"}},
      {"f", "tarvex_f_list_recursive", "tarvex here - list && recursive", {"ls", "-r"}},
  };
  Shortcuts shortcuts;
  for (const Entry& entry : entries) {
    shortcuts.emplace(entry.choice,
                      NewShortcut(entry.key, entry.label, *binary, entry.args, registry));
  }
  return shortcuts;
}

}  // namespace tarvex::installer
