#include "logger/formatter.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <limits>
#include <vector>

#include "common/text/quote.hpp"
#include "logger/localtime.hpp"
#include "logger/timeformat.hpp"

namespace tarvex::logger {

namespace {

constexpr std::array<std::string_view, 5> kPreferredKeys = {"width", "height", "path", "new_path",
                                                            "command"};
// The bytes a value may hold and still be written without quotes.
constexpr std::array<bool, 256> kBare = [] {
  std::array<bool, 256> bare{};
  for (int c = 0; c < 256; ++c) {
    bare[static_cast<std::size_t>(c)] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                        (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                                        c == '_' || c == '/' || c == '^' || c == '+' || c == '@';
  }
  return bare;
}();

}  // namespace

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
    if (!kBare[static_cast<unsigned char>(c)]) {
      return true;
    }
  }
  return false;
}

void textFormatter::formatValue(std::string& out, const Value& value) const {
  auto appendText = [&](std::string_view plain) {
    if (needsQuoting(plain)) {
      text::AppendQuoted(out, plain);
    } else {
      out += plain;
    }
  };
  if (const auto* str = std::get_if<std::string>(&value)) {
    appendText(*str);
  } else if (const auto* number = std::get_if<std::int64_t>(&value)) {
    // Digits and a minus sign are all bare.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, *number).ptr;
    out.append(digits, end);
  } else {
    appendText(std::get<Error>(value).Message());
  }
}

namespace {

// The level's name (LevelName) in upper case, filled with blanks to five
// characters.
void appendLevelText(std::string& out, int level) {
  const std::string_view name = LevelName(level);
  for (const char c : name) {
    out += static_cast<char>(c - 'a' + 'A');  // the names are lower-case letters
  }
  for (std::size_t n = name.size(); n < 5; ++n) {
    out += ' ';
  }
}

// The time texts of all text lines. Made once and never destroyed, so that
// a line written while the process ends still finds it.
TimeText& textTimes() {
  static TimeText* const times = new TimeText(FormatTextTime);
  return *times;
}

bool isPreferred(std::string_view key) {
  for (const std::string_view p : kPreferredKeys) {
    if (key == p) {
      return true;
    }
  }
  return false;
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
  textTimes().AppendTo(out, entry.time);
  out += "] ";
  appendColour();
  appendLevelText(out, entry.level);
  out += "\x1b[0m [";
  // A file name may hold any byte but the separator: its control characters
  // are escaped so that it can neither split the line nor drive a terminal.
  text::AppendControlsEscaped(out, message);
  out += ']';
  auto appendField = [&](std::string_view key, const Value& value) {
    out += ' ';
    appendColour();
    out += key;
    out += "\x1b[0m=";
    formatValue(out, value);
  };
  // The preferred keys in their order, then the others in ascending byte
  // order (the program's own lines carry none of those).
  for (const std::string_view key : kPreferredKeys) {
    if (const auto it = entry.fields.find(key); it != entry.fields.end()) {
      appendField(key, it->second);
    }
  }
  std::vector<const Fields::value_type*> others;
  for (const Fields::value_type& field : entry.fields) {
    if (!isPreferred(field.first)) {
      others.push_back(&field);
    }
  }
  std::sort(
      others.begin(), others.end(),
      [](const Fields::value_type* a, const Fields::value_type* b) { return a->first < b->first; });
  for (const Fields::value_type* field : others) {
    appendField(field->first, field->second);
  }
  out += '\n';
  return {};
}

Result<std::string> textFormatter::Format(const Entry& entry) const {
  std::string out;
  (void)AppendTo(entry, out);
  return out;
}

}  // namespace tarvex::logger
