#include "installer/dialogue.hpp"
#include "installer/installer.hpp"

namespace tarvex::installer {

Status install(std::istream& in, std::ostream& out) {
  auto shortcuts = defaultShortcuts();
  if (!shortcuts) {
    return std::unexpected(shortcuts.error());
  }
  return installShortcuts(*shortcuts, in, out);
}

Status uninstall(std::ostream& out) {
  auto shortcuts = defaultShortcuts();
  if (!shortcuts) {
    return std::unexpected(shortcuts.error());
  }
  uninstallShortcuts(*shortcuts, out);
  return {};
}

}  // namespace tarvex::installer
