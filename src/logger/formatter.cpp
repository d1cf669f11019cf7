#include "logger/formatter.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <limits>

#include "json/utf8.hpp"
#include "logger/localtime.hpp"
#include "logger/printable.hpp"
#include "logger/timeformat.hpp"

namespace tarvex::logger {

namespace {

constexpr std::array<std::string_view, 5> kPreferredKeys = {"width", "height", "path", "new_path",
                                                            "command"};
constexpr char kHex[] = "0123456789abcdef";

bool isBare(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '/' || c == '^' || c == '+' || c == '@';
}

void appendHex(std::string& out, std::uint32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out += kHex[(value >> shift) & 0x0F];
  }
}

}  // namespace

namespace {

// Writes the escape of a character that is not printable: the short C
// escapes, \x for the other C0 controls and DEL, \u or \U above.
void appendEscaped(std::string& out, char32_t r) {
  switch (r) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (r < 0x20 || r == 0x7F) {
    out += "\\x";
    appendHex(out, static_cast<std::uint32_t>(r), 2);
  } else if (r < 0x10000) {
    out += "\\u";
    appendHex(out, static_cast<std::uint32_t>(r), 4);
  } else {
    out += "\\U";
    appendHex(out, static_cast<std::uint32_t>(r), 8);
  }
}

bool isControl(char32_t r) { return r < 0x20 || (r >= 0x7F && r <= 0x9F); }

}  // namespace

void AppendQuoted(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const json::Rune rune = json::DecodeRune(text.substr(i));
    if (!rune.valid) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(text[i]), 2);
      ++i;
      continue;
    }
    const char32_t r = rune.value;
    if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (IsPrint(r)) {
      out.append(text.substr(i, rune.width));
    } else {
      appendEscaped(out, r);
    }
    i += rune.width;
  }
  out += '"';
}

void AppendControlsEscaped(std::string& out, std::string_view text) {
  // Plain ASCII without controls, the usual name, goes in whole.
  if (std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) {
    out += text;
    return;
  }
  std::size_t i = 0;
  while (i < text.size()) {
    const json::Rune rune = json::DecodeRune(text.substr(i));
    if (rune.valid && isControl(rune.value)) {
      appendEscaped(out, rune.value);
    } else {
      // Everything else, bytes that start no valid sequence included, as it is.
      out.append(text.substr(i, rune.valid ? rune.width : 1));
    }
    i += rune.valid ? rune.width : 1;
  }
}

int textFormatter::getLevelColor(int level) const {
  switch (level) {
    case PanicLevel:
    case FatalLevel:
    case ErrorLevel:
      return 31;
    case WarningLevel:
      return 33;
    case DebugLevel:
    case TraceLevel:
      return 37;
    default:
      return 36;
  }
}

bool textFormatter::needsQuoting(std::string_view text) const {
  for (const char c : text) {
    if (!isBare(static_cast<unsigned char>(c))) {
      return true;
    }
  }
  return false;
}

std::string textFormatter::formatValue(const Value& value) const {
  std::string text = ValueText(value);
  if (!needsQuoting(text)) {
    return text;
  }
  std::string quoted;
  quoted.reserve(text.size() + 2);
  AppendQuoted(quoted, text);
  return quoted;
}

std::vector<std::string> textFormatter::getOrderedKeys(const Fields& fields) const {
  std::vector<std::string> keys;
  keys.reserve(fields.size());
  for (const std::string_view key : kPreferredKeys) {
    if (fields.find(std::string(key)) != fields.end()) {
      keys.emplace_back(key);
    }
  }
  // The map already holds its keys in ascending byte order.
  for (const auto& [key, value] : fields) {
    bool preferred = false;
    for (const std::string_view p : kPreferredKeys) {
      preferred = preferred || key == p;
    }
    if (!preferred) {
      keys.push_back(key);
    }
  }
  return keys;
}

namespace {

// The level's name in upper case, filled with blanks to five characters.
std::string_view levelText(int level) {
  switch (level) {
    case PanicLevel:
      return "PANIC";
    case FatalLevel:
      return "FATAL";
    case ErrorLevel:
      return "ERROR";
    case WarningLevel:
      return "WARNING";
    case InfoLevel:
      return "INFO ";
    case DebugLevel:
      return "DEBUG";
    case TraceLevel:
      return "TRACE";
    default:
      return "UNKNOWN";
  }
}

bool isPreferred(std::string_view key) {
  for (const std::string_view p : kPreferredKeys) {
    if (key == p) {
      return true;
    }
  }
  return false;
}

void appendText(std::string& out, std::string_view text) {
  if (textFormatter{}.needsQuoting(text)) {
    AppendQuoted(out, text);
  } else {
    out += text;
  }
}

// formatValue appended to out, without a string of its own.
void appendValue(std::string& out, const Value& value) {
  if (const auto* text = std::get_if<std::string>(&value)) {
    appendText(out, *text);
  } else if (const auto* number = std::get_if<std::int64_t>(&value)) {
    // Digits and a minus sign are all bare.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, *number).ptr;
    out.append(digits, end);
  } else {
    appendText(out, std::get<Error>(value).Message());
  }
}

// The time text of a moment, made once per second in each thread: the local
// time of the last second asked for is kept.
std::string_view textTime(std::chrono::system_clock::time_point time) {
  thread_local std::int64_t second = std::numeric_limits<std::int64_t>::min();
  thread_local std::string text;
  const std::int64_t now =
      std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count();
  if (now != second || text.empty()) {
    text = FormatTextTime(ToLocalTime(time));
    second = now;
  }
  return text;
}

}  // namespace

Status textFormatter::AppendTo(const Entry& entry, std::string& out) const {
  const int colour = getLevelColor(entry.level);
  char colourText[16];
  const auto colourEnd = std::to_chars(colourText, colourText + sizeof colourText, colour).ptr;
  auto appendColour = [&] {
    out += "\x1b[";
    out.append(colourText, colourEnd);
    out += 'm';
  };
  std::string_view message = entry.message;
  if (!message.empty() && message.back() == '\n') {
    message.remove_suffix(1);
  }

  out += '[';
  out += textTime(entry.time);
  out += "] ";
  appendColour();
  out += levelText(entry.level);
  out += "\x1b[0m [";
  // A file name may hold any byte but the separator: its control characters
  // are escaped so that it can neither split the line nor drive a terminal.
  AppendControlsEscaped(out, message);
  out += ']';
  auto appendField = [&](std::string_view key, const Value& value) {
    out += ' ';
    appendColour();
    out += key;
    out += "\x1b[0m=";
    appendValue(out, value);
  };
  // The preferred keys in their order, then the others in the map's order,
  // which is ascending byte order.
  for (const std::string_view key : kPreferredKeys) {
    if (const auto it = entry.fields.find(key); it != entry.fields.end()) {
      appendField(key, it->second);
    }
  }
  for (const auto& [key, value] : entry.fields) {
    if (!isPreferred(key)) {
      appendField(key, value);
    }
  }
  out += '\n';
  return {};
}

Result<std::string> textFormatter::Format(const Entry& entry) const {
  std::string local;
  std::string& out = entry.buffer != nullptr ? *entry.buffer : local;
  out.clear();
  (void)AppendTo(entry, out);
  if (entry.buffer != nullptr) {
    return *entry.buffer;
  }
  return local;
}

}  // namespace tarvex::logger
