#include <utility>

#include "filesystem/batch.hpp"

// Builds without a submission queue: every caller makes the plain calls.
namespace tarvex::filesystem {

namespace batch {

class Ring {};

bool OpenAndRead(Queue&, std::span<Request>) { return false; }

void Hold(Queue&) {}

bool Close(Queue&, int) { return false; }

}  // namespace batch

// No ring is ever set up here, so these calls are never made.
std::shared_ptr<RingCalls> KernelRingCalls() { return nullptr; }

Queue::Queue(std::shared_ptr<RingCalls> calls) : calls_(std::move(calls)) {}

Queue::~Queue() = default;

}  // namespace tarvex::filesystem
