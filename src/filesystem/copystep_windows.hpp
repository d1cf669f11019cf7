#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "filesystem/fs.hpp"

// Windows only: the operating system's files with a step that a copy runs
// after each chunk it wrote, for tests that act while a copy is under way
// (change its source, send a console event).
namespace tarvex::filesystem {

// Given the count of the source's bytes copied so far.
using CopyStep = std::function<void(std::int64_t copied)>;

std::shared_ptr<Fs> NewOsFs(Refuse refuse, CopyStep step);

}  // namespace tarvex::filesystem
