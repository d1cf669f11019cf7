/*
 * Builds the names that copies are written under and recognises them again by shape alone, without
 * touching the disk. The builder and the test share the leads, keep limits and tail, so a change
 * to the layout must be made in both. Uniqueness rests on a random number per thread and one
 * counter for the process.
 */
#include "filesystem/temporary_names.hpp"

#include <atomic>
#include <cstdio>
#include <random>

#include "filesystem/path.hpp"

namespace tarvex::filesystem {

namespace {

constexpr std::string_view kTail = ".tarvex-tmp";
// 16 digits of the random number, then 1 to 16 of the counter.
constexpr std::size_t kFewestDigits = 17;
constexpr std::size_t kMostDigits = 32;

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

std::string TemporaryPathBeside(std::string_view destination) {
  static std::atomic<std::uint64_t> counter{0};
  // The process identity goes into the high 32 bits, above what random_device gives, so equal
  // draws in two processes still seed differently.
  thread_local std::mt19937_64 gen(std::random_device{}() ^ (TemporarySeed() << 32));
  const path::Rules& rules = path::Native();
  const char lead = rules.windows ? kTemporaryLeadWindows : kTemporaryLeadPosix;
  const std::size_t keep = rules.windows ? kTemporaryKeepWindows : kTemporaryKeepPosix;
  return path::Join(
      path::Dir(destination, rules),
      TemporaryName(lead, path::Base(destination, rules), keep, gen(), counter.fetch_add(1)),
      rules);
}

std::string TemporaryName(char lead, std::string_view base, std::size_t keep, std::uint64_t random,
                          std::uint64_t counter) {
  char tail[64];
  std::snprintf(tail, sizeof tail, ".%016llx%llx", static_cast<unsigned long long>(random),
                static_cast<unsigned long long>(counter));
  std::string name(1, lead);
  name += base.substr(0, keep);
  name += tail;
  name += kTail;
  return name;
}

bool IsTemporaryName(std::string_view name) {
  if (name.size() <= kTail.size() || !name.ends_with(kTail)) {
    return false;
  }
  std::size_t keep = 0;
  if (name.front() == kTemporaryLeadPosix) {
    keep = kTemporaryKeepPosix;
  } else if (name.front() == kTemporaryLeadWindows) {
    keep = kTemporaryKeepWindows;
  } else {
    return false;
  }
  std::string_view rest = name.substr(1, name.size() - 1 - kTail.size());
  std::size_t digits = 0;
  // Counts back from the end, since the kept name may hold dots and hex digits itself; the scan
  // stops at the last dot.
  while (digits < rest.size() && isLowerHex(rest[rest.size() - 1 - digits])) {
    ++digits;
  }
  // The digits == rest.size() test keeps the index after it in range. For
  // "f1_64x48.png.0123456789abcdef0", 17 digits follow the dot and 30 - 1 - 17 = 12 bytes of name
  // remain.
  if (digits < kFewestDigits || digits > kMostDigits || digits == rest.size() ||
      rest[rest.size() - 1 - digits] != '.') {
    return false;
  }
  // What is left is the part of the final name kept.
  return rest.size() - 1 - digits <= keep;
}

}  // namespace tarvex::filesystem
