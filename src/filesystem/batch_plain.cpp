#include "filesystem/batch.hpp"

// Builds without a submission queue: every caller makes the plain calls.
namespace tarvex::filesystem {

namespace batch {

class Ring {};

bool OpenAndRead(Queue&, std::span<Request>) { return false; }

void Hold(Queue&) {}

bool Close(Queue&, int) { return false; }

}  // namespace batch

Queue::Queue(WaitFault fault) : fault_(fault) {}

Queue::~Queue() = default;

}  // namespace tarvex::filesystem
