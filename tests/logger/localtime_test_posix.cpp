#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "logger/localtime.hpp"
#include "logger/timeformat.hpp"

namespace tarvex::logger {
namespace {

// Sets TZ for the lifetime of the object and puts the old value back.
class zone {
 public:
  explicit zone(const char* tz) {
    if (const char* old = std::getenv("TZ")) {
      saved_ = old;
    }
    setenv("TZ", tz, 1);
    tzset();
  }
  ~zone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

TEST(LocalTime, FollowsTheTimeZone) {
  // 2024-01-15T10:30:45Z, with a fraction of a second that must be dropped.
  const auto moment = std::chrono::system_clock::time_point(std::chrono::seconds(1705314645)) +
                      std::chrono::milliseconds(999);
  const struct {
    const char* tz;
    const char* zoneFile;  // skip when the system lacks this zone
    std::string text;
    std::string rfc3339;
  } cases[] = {
      {"UTC", nullptr, "2024-01-15 10:30:45", "2024-01-15T10:30:45Z"},
      {"Asia/Kolkata", "/usr/share/zoneinfo/Asia/Kolkata", "2024-01-15 16:00:45",
       "2024-01-15T16:00:45+05:30"},
      {"IST-5:30", nullptr, "2024-01-15 16:00:45", "2024-01-15T16:00:45+05:30"},
      {"EST5", nullptr, "2024-01-15 05:30:45", "2024-01-15T05:30:45-05:00"},
  };
  for (const auto& c : cases) {
    if (c.zoneFile != nullptr && !std::filesystem::exists(c.zoneFile)) {
      continue;
    }
    zone z(c.tz);
    const LocalTime local = ToLocalTime(moment);
    EXPECT_EQ(FormatTextTime(local), c.text) << c.tz;
    EXPECT_EQ(FormatRFC3339(local), c.rfc3339) << c.tz;
  }
}

}  // namespace
}  // namespace tarvex::logger
