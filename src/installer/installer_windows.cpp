/*
 * Builds the default table anew for each command and hands it to the dialogue.
 */
#include "installer/dialogue.hpp"
#include "installer/installer.hpp"

namespace tarvex::installer {

Status install(std::istream& in, const LineWriter& out) {
  auto shortcuts = defaultShortcuts();
  if (!shortcuts) {
    return std::unexpected(shortcuts.error());
  }
  return installShortcuts(*shortcuts, in, out);
}

Status uninstall(const LineWriter& out) {
  auto shortcuts = defaultShortcuts();
  if (!shortcuts) {
    return std::unexpected(shortcuts.error());
  }
  // Entries that could not be removed are not reported, so the command still succeeds.
  uninstallShortcuts(*shortcuts, out);
  return {};
}

}  // namespace tarvex::installer
