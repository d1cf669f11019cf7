#pragma once

#include <cstdint>
#include <vector>

#include "filesystem/fs.hpp"
#include "filesystem/queue.hpp"
#include "imageheader/source.hpp"

namespace tarvex::app {

// What one worker thread reuses from task to task, so that a batch
// allocates nothing of its own: made and freed by the pool with its worker,
// and handed to every task that worker runs. Nothing of it outlives the
// pool, and nothing depends on the order in which a thread's own storage
// is freed when it ends.
struct Scratch {
  std::vector<std::uint8_t> heads;            // a batch's heads, one after another
  std::vector<filesystem::Opening> openings;  // a batch's files
  imageheader::SpareBlock spare;              // for bytes past a head
  // The worker's submission queue for its batches' opens and head reads,
  // set up by its first batch of more than one file.
  filesystem::Queue queue;
};

}  // namespace tarvex::app
