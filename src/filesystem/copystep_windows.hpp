#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "filesystem/fs.hpp"

// Windows only: the operating system's files with a step that a copy runs
// after each chunk it wrote, for tests that act while a copy is under way
// (change its source, send a console event), and one it runs once the
// temporary file's data is on the disk, before the file gets its name.
namespace tarvex::filesystem {

// Given the count of the source's bytes copied so far.
using CopyStep = std::function<void(std::int64_t copied)>;

// Given the temporary file's path, closed, after its data was flushed and
// before it is renamed.
using CopyFlushed = std::function<void(const std::string& temporary)>;

std::shared_ptr<Fs> NewOsFs(CopyStep step);
std::shared_ptr<Fs> NewOsFs(CopyStep step, CopyFlushed flushed);

}  // namespace tarvex::filesystem
