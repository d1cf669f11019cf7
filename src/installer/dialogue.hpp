#pragma once

#include <istream>
#include <ostream>

#include "common/error.hpp"
#include "installer/shortcut.hpp"

namespace tarvex::installer {

// The install dialogue over a choice table: prints the menu, reads one answer
// line, checks that every character of it names an entry, then installs the
// chosen entries in the order typed with a confirmation line each.
Status installShortcuts(const Shortcuts& shortcuts, std::istream& in, std::ostream& out);

// Removes every entry of the table, confirming each one removed; entries that
// cannot be removed are passed over.
void uninstallShortcuts(const Shortcuts& shortcuts, std::ostream& out);

}  // namespace tarvex::installer
