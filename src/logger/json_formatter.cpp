/*
 * Turns a log entry into one JSON line. The fields are converted and collected first, those that
 * clash with a fixed key are renamed, and only then are time, message and level set and the object
 * written out. The time text comes from one cache shared by all JSON lines.
 */
#include <array>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string_view>
#include <type_traits>

#include "json/json.hpp"
#include "logger/formatter.hpp"
#include "logger/localtime.hpp"
#include "logger/timeformat.hpp"

namespace tarvex::logger {

namespace {

json::Value toJSON(const Value& value) {
  return std::visit(
      [](const auto& v) -> json::Value {
        using T = std::decay_t<decltype(v)>;
        // An error is written as its message; a text or an integer converts to JSON directly.
        if constexpr (std::is_same_v<T, tarvex::Error>) {
          return v.Message();
        } else {
          return v;
        }
      },
      value);
}

// The time texts of all JSON lines, never destroyed (see textTimes).
TimeText& rfc3339Times() {
  static TimeText* const times = new TimeText(FormatRFC3339);
  return *times;
}

}  // namespace

Result<std::string> jsonFormatter::Format(const Entry& entry) const {
  json::Object data;
  for (const auto& [key, value] : entry.fields) {
    data.emplace(key, toJSON(value));
  }
  // A field named like one of the fixed keys moves aside to "fields.<key>".
  for (const std::string_view fixed : std::array<std::string_view, 3>{"time", "msg", "level"}) {
    const auto it = data.find(std::string(fixed));
    if (it != data.end()) {
      json::Value moved = std::move(it->second);
      data.erase(it);
      data["fields." + std::string(fixed)] = std::move(moved);
    }
  }
  // The fixed keys are set only after the loop above, since these assignments would otherwise
  // overwrite a caller's field of the same name.
  std::string time;
  rfc3339Times().AppendTo(time, entry.time);
  data["time"] = std::move(time);
  data["msg"] = entry.message;
  data["level"] = std::string(LevelName(entry.level));

  std::string out;
  json::AppendObject(out, data);
  out += '\n';
  return out;
}

}  // namespace tarvex::logger
