/*
 * Converts a moment to local calendar time through the Windows time types, and derives the UTC
 * offset by comparing the local and the UTC result.
 */
#include <windows.h>

#include "logger/localtime.hpp"

namespace tarvex::logger {

namespace {

// Seconds between 1601-01-01 (the FILETIME epoch) and 1970-01-01.
constexpr long long kEpochDifference = 11644473600LL;

long long fileTimeTicks(const FILETIME& ft) {
  ULARGE_INTEGER u;
  u.LowPart = ft.dwLowDateTime;
  u.HighPart = ft.dwHighDateTime;
  return static_cast<long long>(u.QuadPart);
}

}  // namespace

LocalTime ToLocalTime(std::chrono::system_clock::time_point time) {
  const long long seconds =
      std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count();
  ULARGE_INTEGER ticks;
  // FILETIME counts 100 ns ticks from 1601, so second 0 of 1970 becomes 116444736000000000.
  ticks.QuadPart = static_cast<ULONGLONG>(seconds + kEpochDifference) * 10000000ULL;
  FILETIME utcFile{ticks.LowPart, ticks.HighPart};
  SYSTEMTIME utc{};
  SYSTEMTIME local{};
  if (!FileTimeToSystemTime(&utcFile, &utc)) {
    return LocalTime{};
  }
  long offset = 0;
  FILETIME localFile{};
  if (SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local) &&
      SystemTimeToFileTime(&local, &localFile)) {
    // Both values are whole seconds in ticks: one hour ahead of UTC gives 36000000000 / 10000000 =
    // 3600.
    offset = static_cast<long>((fileTimeTicks(localFile) - fileTimeTicks(utcFile)) / 10000000LL);
  } else {
    // Without a zone conversion the UTC fields stand in, matching the offset left at 0.
    local = utc;
  }
  return LocalTime{local.wYear,   local.wMonth,  local.wDay, local.wHour,
                   local.wMinute, local.wSecond, offset};
}

}  // namespace tarvex::logger
