#include "installer/installer.hpp"

namespace tarvex::installer {

// This platform has no context-menu integration.
Status install(std::istream&, const LineWriter&) {
  return Fail("context-menu shortcuts are only available on Windows");
}

Status uninstall(const LineWriter&) {
  return Fail("context-menu shortcuts are only available on Windows");
}

}  // namespace tarvex::installer
