/*
 * Builds the immutable records behind errors and searches their cause chains. Both a wrapped cause
 * and a kind are stored as the cause, so one walk finds either.
 */
#include "common/error.hpp"

namespace tarvex {

Error Error::New(std::string message) {
  return Error(std::make_shared<const Record>(Record{std::move(message), nullptr}));
}

Error Error::Wrap(std::string_view context, const Error& cause) {
  std::string message(context);
  message += ": ";
  message += cause.Message();
  return Error(std::make_shared<const Record>(
      Record{std::move(message), std::make_shared<const Error>(cause)}));
}

Error Error::New(std::string message, const Error& kind) {
  return Error(std::make_shared<const Record>(
      Record{std::move(message), std::make_shared<const Error>(kind)}));
}

// The walk starts at this error itself and compares records, so equal text alone never matches.
bool Error::Is(const Error& target) const {
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    if (*e == target) {
      return true;
    }
  }
  return false;
}

}  // namespace tarvex
