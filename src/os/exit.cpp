#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "os/os.hpp"

namespace tarvex::os {

void Exit(int status) {
  // Lines written through the standard C++ and C streams (the install
  // dialogue uses them) must not be lost; nothing else is run.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace tarvex::os
