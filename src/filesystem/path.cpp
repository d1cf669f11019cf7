#include "filesystem/path.hpp"

#include <algorithm>

namespace tarvex::filesystem::path {

namespace {

// "\\host\share" (or "//host/share"): the length of that prefix, or 0.
std::size_t uncLength(std::string_view p, const Rules& r) {
  if (p.size() < 5 || !r.IsSeparator(p[0]) || !r.IsSeparator(p[1]) || r.IsSeparator(p[2]) ||
      p[2] == '.' || p[2] == '?') {
    return 0;
  }
  std::size_t n = 3;
  while (n < p.size() && !r.IsSeparator(p[n])) {
    ++n;
  }
  if (n >= p.size()) {
    return 0;
  }
  ++n;  // the separator after the host
  if (n >= p.size() || r.IsSeparator(p[n])) {
    return 0;
  }
  while (n < p.size() && !r.IsSeparator(p[n])) {
    ++n;
  }
  return n;
}

// "\\?\X" or "\\.\X" up to the next separator, "\\?\UNC\host\share" whole:
// the length of that prefix, or 0.
std::size_t deviceLength(std::string_view p, const Rules& r) {
  if (p.size() < 5 || !r.IsSeparator(p[0]) || !r.IsSeparator(p[1]) ||
      (p[2] != '?' && p[2] != '.') || !r.IsSeparator(p[3])) {
    return 0;
  }
  auto element = [&p, &r](std::size_t from) {
    while (from < p.size() && !r.IsSeparator(p[from])) {
      ++from;
    }
    return from;
  };
  std::size_t n = element(4);
  const std::string_view first = p.substr(4, n - 4);
  if (first.size() == 3 && (first[0] == 'U' || first[0] == 'u') &&
      (first[1] == 'N' || first[1] == 'n') && (first[2] == 'C' || first[2] == 'c') &&
      n < p.size()) {
    n = element(n + 1);  // the host
    if (n < p.size()) {
      n = element(n + 1);  // the share
    }
  }
  return n;
}

std::size_t volumeLength(std::string_view p, const Rules& r) {
  if (!r.windows) {
    return 0;
  }
  if (p.size() >= 2 && p[1] == ':' &&
      ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z'))) {
    return 2;
  }
  if (std::size_t n = deviceLength(p, r); n != 0) {
    return n;
  }
  return uncLength(p, r);
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool IsAbs(std::string_view path, const Rules& rules) {
  if (!rules.windows) {
    return !path.empty() && path[0] == '/';
  }
  std::size_t v = volumeLength(path, rules);
  if (v == 0) {
    return false;
  }
  if (v > 2) {
    return true;  // a share is always absolute
  }
  return path.size() > v && rules.IsSeparator(path[v]);
}

namespace {

// Whether Clean would give the path back unchanged, for the common case: a
// path after its volume whose elements are neither empty, "." nor "..", with
// no trailing separator (a lone root excepted) and, under Windows rules, no
// slash. A path this check turns down may still be clean.
bool isClean(std::string_view path, std::size_t volLen, const Rules& rules) {
  std::string_view rest = path.substr(volLen);
  if (rest.empty()) {
    return false;
  }
  if (rules.windows && path.find('/') != std::string_view::npos) {
    return false;
  }
  const char sep = rules.Separator();
  if (rest.size() == 1 && rest[0] == sep) {
    return true;  // the root
  }
  // One pass: every element ends at a separator or at the end, and none
  // may be empty, "." or "..".
  std::size_t start = rest[0] == sep ? 1 : 0;
  for (std::size_t i = start; i <= rest.size(); ++i) {
    if (i < rest.size() && rest[i] != sep) {
      continue;
    }
    const std::size_t length = i - start;
    if (length == 0 ||
        (length <= 2 && rest[start] == '.' && (length == 1 || rest[start + 1] == '.'))) {
      return false;
    }
    start = i + 1;
  }
  return true;
}

std::string cleanSlow(std::string_view path, std::size_t volLen, const Rules& rules) {
  std::string vol(path.substr(0, volLen));
  if (rules.windows) {
    for (char& c : vol) {
      if (c == '/') {
        c = '\\';
      }
    }
  }
  std::string_view rest = path.substr(volLen);
  if (rest.empty()) {
    if (volLen > 2) {
      return vol;  // "\\host\share"
    }
    return vol + ".";
  }
  const char sep = rules.Separator();
  const bool rooted = rules.IsSeparator(rest[0]);
  std::string out = std::move(vol);
  out.reserve(out.size() + rest.size() + 1);
  const std::size_t base = out.size();
  if (rooted) {
    out += sep;
  }
  // Where ".." may no longer remove anything.
  std::size_t dotdot = out.size();
  std::size_t r = 0;
  const std::size_t n = rest.size();
  while (r < n) {
    if (rules.IsSeparator(rest[r])) {
      ++r;
    } else if (rest[r] == '.' && (r + 1 == n || rules.IsSeparator(rest[r + 1]))) {
      ++r;
    } else if (rest[r] == '.' && rest[r + 1] == '.' &&
               (r + 2 == n || rules.IsSeparator(rest[r + 2]))) {
      r += 2;
      if (out.size() > dotdot) {
        // Remove the last element and its separator.
        std::size_t w = out.size() - 1;
        while (w > dotdot && out[w] != sep) {
          --w;
        }
        out.resize(w);
      } else if (!rooted) {
        // A relative path keeps its leading "..".
        if (out.size() != base) {
          out += sep;
        }
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != base + 1) || (!rooted && out.size() != base)) {
        out += sep;
      }
      const std::size_t start = r;
      while (r < n && !rules.IsSeparator(rest[r])) {
        ++r;
      }
      out.append(rest.substr(start, r - start));
    }
  }
  if (out.size() == base) {
    out += '.';
  }
  return out;
}

}  // namespace

std::string Clean(std::string_view path, const Rules& rules) {
  const std::size_t volLen = volumeLength(path, rules);
  if (isClean(path, volLen, rules)) {
    return std::string(path);
  }
  return cleanSlow(path, volLen, rules);
}

std::string Join(std::string_view dir, std::string_view name, const Rules& rules) {
  if (dir.empty()) {
    return Clean(name, rules);
  }
  std::string joined;
  joined.reserve(dir.size() + 1 + name.size());
  joined += dir;
  joined += rules.Separator();
  joined += name;
  const std::size_t volLen = volumeLength(joined, rules);
  if (isClean(joined, volLen, rules)) {
    return joined;
  }
  return cleanSlow(joined, volLen, rules);
}

std::string Base(std::string_view path, const Rules& rules) {
  if (path.empty()) {
    return ".";
  }
  while (!path.empty() && rules.IsSeparator(path.back())) {
    path.remove_suffix(1);
  }
  path = path.substr(volumeLength(path, rules));
  std::size_t i = path.size();
  while (i > 0 && !rules.IsSeparator(path[i - 1])) {
    --i;
  }
  path = path.substr(i);
  if (path.empty()) {
    return std::string(1, rules.Separator());
  }
  return std::string(path);
}

std::string Dir(std::string_view path, const Rules& rules) {
  const std::size_t volLen = volumeLength(path, rules);
  std::size_t i = path.size();
  while (i > volLen && !rules.IsSeparator(path[i - 1])) {
    --i;
  }
  if (!rules.windows) {
    // Without its trailing separator, a folder's path is mostly clean as it
    // stands; the root keeps its one.
    return Clean(path.substr(0, i > 1 ? i - 1 : i), rules);
  }
  std::string d = Clean(path.substr(volLen, i - volLen), rules);
  if (d == "." && volLen > 2) {
    // "\\host\share" is its own directory.
    return std::string(path.substr(0, volLen));
  }
  return Clean(std::string(path.substr(0, volLen)) + d, rules);
}

std::string_view Ext(std::string_view base) {
  std::size_t dot = base.rfind('.');
  if (dot == std::string_view::npos) {
    return {};
  }
  return base.substr(dot);
}

namespace {

// Whether Windows refuses the byte in a name: the characters that the
// system gives other meanings (a colon names a stream, "?" and "*" match
// names, the rest redirect or quote) and the control bytes 1 to 31.
bool refusedInName(char c) {
  const auto b = static_cast<unsigned char>(c);
  return (b >= 1 && b <= 31) || c == '<' || c == '>' || c == ':' || c == '"' || c == '|' ||
         c == '?' || c == '*';
}

// The refused byte as the error shows it: controls as \xNN.
std::string showByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  if (b >= 32) {
    return std::string(1, c);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  return std::string{'\\', 'x', kHex[b >> 4], kHex[b & 0xFU]};
}

// "COM" or "LPT" followed by a digit 0 to 9 or a superscript one, two or
// three (U+00B9, U+00B2, U+00B3), which the system takes for the same
// ports; key is in upper case.
bool isPortName(std::string_view key) {
  if (!key.starts_with("COM") && !key.starts_with("LPT")) {
    return false;
  }
  const std::string_view digit = key.substr(3);
  if (digit.size() == 1) {
    return digit[0] >= '0' && digit[0] <= '9';
  }
  return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

}  // namespace

Status CheckNewName(std::string_view path, const Rules& rules) {
  if (!rules.windows) {
    return {};
  }
  // Every element after the volume ("C:", "\\?\C:", "\\host\share"), whose
  // own colons and question marks are part of its form.
  for (char c : path.substr(volumeLength(path, rules))) {
    if (refusedInName(c)) {
      return Fail("reserved character in name: " + showByte(c));
    }
  }
  const std::string base = Base(path, rules);
  if (base.empty() || base == "." || base == ".." || rules.IsSeparator(base[0])) {
    return {};
  }
  if (base.back() == '.') {
    return Fail("name ends in a dot");
  }
  if (base.back() == ' ') {
    return Fail("name ends in a blank");
  }
  // The device names are reserved with any extension and in any letter case;
  // blanks before the extension do not count.
  std::string_view stem(base);
  stem = stem.substr(0, stem.find('.'));
  while (!stem.empty() && stem.back() == ' ') {
    stem.remove_suffix(1);
  }
  std::string key;
  for (char c : stem) {
    key += upper(c);
  }
  if (key == "CON" || key == "PRN" || key == "AUX" || key == "NUL" || key == "CONIN$" ||
      key == "CONOUT$" || isPortName(key)) {
    return Fail("reserved device name: " + std::string(stem));
  }
  return {};
}

}  // namespace tarvex::filesystem::path
