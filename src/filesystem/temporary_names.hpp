#pragma once

// The names of the temporary files that copies are written under before they
// get their final name, and the test that tells them from the user's files,
// so that no run ever measures, moves or copies another run's copy in the
// making.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvex::filesystem {

// The lead of a temporary name: a dot on POSIX systems (a hidden file), a
// tilde on Windows.
inline constexpr char kTemporaryLeadPosix = '.';
inline constexpr char kTemporaryLeadWindows = '~';
// The most bytes of the final name a temporary name keeps, by lead.
inline constexpr std::size_t kTemporaryKeepPosix = 128;
inline constexpr std::size_t kTemporaryKeepWindows = 100;

// The temporary name (a last element, no folder) of a copy to base: lead,
// the first keep bytes of base, a dot, random as 16 lower-case hex digits,
// counter in lower-case hex, and ".tarvex-tmp". For example
// ".f1_64x48.png.0123456789abcdef0.tarvex-tmp".
std::string TemporaryName(char lead, std::string_view base, std::size_t keep, std::uint64_t random,
                          std::uint64_t counter);

// A temporary path for a copy to destination, in destination's folder, with
// the lead and keep of the platform the program runs on, a random number
// drawn for this thread and a counter of this process.
std::string TemporaryPathBeside(std::string_view destination);

// What the random numbers of TemporaryPathBeside are mixed with, so that two
// processes never draw alike (the process identity). One per platform.
std::uint64_t TemporarySeed();

// Whether name (a last element) has the shape TemporaryName gives, with
// either lead and its keep: the walk passes over such files.
bool IsTemporaryName(std::string_view name);

}  // namespace tarvex::filesystem
