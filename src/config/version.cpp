#include "config/config.hpp"

namespace tarvex::config {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isIdentChar(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// A run of digits, "0" or without a leading zero; the rest follows.
bool parseNumber(std::string_view& v) {
  if (v.empty() || !isDigit(v[0])) {
    return false;
  }
  std::size_t i = 1;
  while (i < v.size() && isDigit(v[i])) {
    ++i;
  }
  if (v[0] == '0' && i != 1) {
    return false;
  }
  v.remove_prefix(i);
  return true;
}

// A numeric identifier with a leading zero.
bool isBadNumber(std::string_view id) {
  std::size_t i = 0;
  while (i < id.size() && isDigit(id[i])) {
    ++i;
  }
  return i == id.size() && i > 1 && id[0] == '0';
}

// Dot-separated non-empty identifiers of [0-9A-Za-z-] up to stop (or the
// end); numeric ones checked for leading zeros when strict.
bool parseIdentifiers(std::string_view& v, char stop, bool strict) {
  std::size_t i = 1;  // past the leading '-' or '+'
  std::size_t start = 1;
  while (i < v.size() && v[i] != stop) {
    if (v[i] == '.') {
      if (start == i || (strict && isBadNumber(v.substr(start, i - start)))) {
        return false;
      }
      start = i + 1;
    } else if (!isIdentChar(v[i])) {
      return false;
    }
    ++i;
  }
  if (start == i || (strict && isBadNumber(v.substr(start, i - start)))) {
    return false;
  }
  v.remove_prefix(i);
  return true;
}

}  // namespace

bool isValidVersion(std::string_view v) {
  // MAJOR, MAJOR.MINOR or MAJOR.MINOR.PATCH; only the full form may go on
  // with a pre-release and build metadata.
  for (int part = 1;; ++part) {
    if (!parseNumber(v)) {
      return false;
    }
    if (v.empty()) {
      return true;
    }
    if (part == 3) {
      break;
    }
    if (v[0] != '.') {
      return false;
    }
    v.remove_prefix(1);
  }
  if (!v.empty() && v[0] == '-' && !parseIdentifiers(v, '+', true)) {
    return false;
  }
  if (!v.empty() && v[0] == '+' && !parseIdentifiers(v, '\0', false)) {
    return false;
  }
  return v.empty();
}

}  // namespace tarvex::config
