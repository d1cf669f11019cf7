/*
 * Creates each stream's shared writer on the first call, through function-local statics that C++
 * initialises once even across threads.
 */
#include "console/console.hpp"

namespace tarvex::console {

const std::shared_ptr<Writer>& Stdout() {
  static const std::shared_ptr<Writer> writer = NewStdout();
  return writer;
}

const std::shared_ptr<Writer>& Stderr() {
  static const std::shared_ptr<Writer> writer = NewStderr();
  return writer;
}

}  // namespace tarvex::console
