#pragma once

#include <functional>
#include <istream>
#include <string_view>

#include "common/error.hpp"
#include "installer/shortcut.hpp"

namespace tarvex::installer {

// Where the dialogue prints: each call carries one whole line, line feed
// included. The program passes the writer of its standard output.
using LineWriter = std::function<void(std::string_view)>;

// The install dialogue over a choice table: prints the menu, reads one answer
// line, checks that every character of it names an entry, then installs the
// chosen entries in the order typed with a confirmation line each.
Status installShortcuts(const Shortcuts& shortcuts, std::istream& in, const LineWriter& out);

// Removes every entry of the table, confirming each one removed; entries that
// cannot be removed are passed over.
void uninstallShortcuts(const Shortcuts& shortcuts, const LineWriter& out);

}  // namespace tarvex::installer
