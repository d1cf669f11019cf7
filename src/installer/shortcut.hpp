#pragma once

#include <array>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/error.hpp"
#include "registry/registry.hpp"

namespace tarvex::installer {

// The two folder menus of Explorer, below HKEY_CLASSES_ROOT: the menu of a
// folder and the menu of a folder window's background.
inline const std::array<std::string, 2> ShortcutParents = {"Directory\\shell",
                                                           "Directory\\background\\shell"};

// One context-menu entry: it runs the program with fixed arguments on the
// folder the menu was opened on, and writes itself to the registry below both
// folder menus or removes itself again.
class Shortcut {
 public:
  Shortcut(std::string key, std::string label, std::string binary, std::vector<std::string> args,
           registry::Registry& registry);

  // The executable path and the arguments, joined by single blanks.
  [[nodiscard]] std::string GetCommand() const;
  [[nodiscard]] const std::string& GetLabel() const { return label_; }
  [[nodiscard]] const std::string& GetKey() const { return key_; }

  // Writes the entry below both parents; stops at the first failure.
  Status Install() const;
  // Removes the entry below both parents; stops at the first failure.
  Status Uninstall() const;

  // The entry's key and its command subkey below parent, with the label, the
  // icon and the command line.
  Status createKey(const std::string& parent) const;
  // Removes the command subkey, then the entry's key, below parent.
  Status deleteKey(const std::string& parent) const;

  // The "Icon" value: the executable path between double quotes.
  [[nodiscard]] std::string iconValue() const;
  // The command key's default value: the command run by a console window that
  // stays open, with the chosen folder (Explorer's %V) as its last argument,
  // between double quotes. A program path holding a blank or another
  // character that cmd.exe treats specially (& ( ) ^ % ! , ; = < > |) is
  // quoted inside it too, so that cmd.exe runs the whole program path as it is.
  [[nodiscard]] std::string commandValue() const;

 private:
  std::string key_;
  std::string label_;
  std::string binary_;
  std::vector<std::string> args_;
  registry::Registry* registry_;
};

Shortcut NewShortcut(std::string key, std::string label, std::string binary,
                     std::vector<std::string> args,
                     registry::Registry& registry = registry::ClassesRoot());

// Choice key ("a" to "f") to entry.
using Shortcuts = std::unordered_map<std::string, Shortcut>;

// The six entries, all running the executable of this process; an error when
// its path cannot be determined.
Result<Shortcuts> defaultShortcuts(registry::Registry& registry = registry::ClassesRoot());

}  // namespace tarvex::installer
