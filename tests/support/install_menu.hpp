#pragma once

#include <string>

namespace tarvex::testing {

// The menu that `tarvex install` prints before it reads the answer.
inline const std::string kInstallMenu =
    "Pick context menu shortcut(s) to install:\n"
    "--\n"
    "a) tarvex here - move\n"
    "b) tarvex here - move && recursive\n"
    "c) tarvex here - copy\n"
    "d) tarvex here - copy && recursive\n"
    "e) tarvex here - list\n"
    "f) tarvex here - list && recursive\n"
    "--\n"
    "You can install more than one shortcut by typing \"bd\" for example.\n"
    "Type \"q\" to quit.\n"
    "--\n"
    "Enter text:\n";

}  // namespace tarvex::testing
