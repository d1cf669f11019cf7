#include "logger/formatter.hpp"

#include <array>

#include "common/text/quote.hpp"
#include "logger/localtime.hpp"
#include "logger/timeformat.hpp"

namespace tarvex::logger {

namespace {

constexpr std::array<std::string_view, 5> kPreferredKeys = {"width", "height", "path", "new_path",
                                                            "command"};
bool isBare(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '/' || c == '^' || c == '+' || c == '@';
}

void appendColour(std::string& out, int colour) {
  out += "\x1b[";
  out += std::to_string(colour);
  out += 'm';
}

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
    if (!isBare(static_cast<unsigned char>(c))) {
      return true;
    }
  }
  return false;
}

std::string textFormatter::formatValue(const Value& value) const {
  std::string plain = ValueText(value);
  if (!needsQuoting(plain)) {
    return plain;
  }
  return text::Quote(plain);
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

Result<std::string> textFormatter::Format(const Entry& entry) const {
  std::string local;
  std::string& out = entry.buffer != nullptr ? *entry.buffer : local;
  out.clear();

  const int colour = getLevelColor(entry.level);
  std::string levelText(LevelName(entry.level));
  for (char& c : levelText) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  if (levelText.size() < 5) {
    levelText.resize(5, ' ');
  }
  std::string_view message = entry.message;
  if (!message.empty() && message.back() == '\n') {
    message.remove_suffix(1);
  }

  out += '[';
  out += FormatTextTime(ToLocalTime(entry.time));
  out += "] ";
  appendColour(out, colour);
  out += levelText;
  out += "\x1b[0m [";
  // A file name may hold any byte but the separator: its control characters
  // are escaped so that it can neither split the line nor drive a terminal.
  text::AppendControlsEscaped(out, message);
  out += ']';
  for (const std::string& key : getOrderedKeys(entry.fields)) {
    out += ' ';
    appendColour(out, colour);
    out += key;
    out += "\x1b[0m=";
    out += formatValue(entry.fields.at(key));
  }
  out += '\n';
  if (entry.buffer != nullptr) {
    return *entry.buffer;
  }
  return local;
}

}  // namespace tarvex::logger
