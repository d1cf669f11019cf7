#include "filesystem/batch.hpp"

// Builds without a submission queue: every caller makes the plain calls.
namespace tarvex::filesystem::batch {

bool OpenAndRead(std::span<Request>) { return false; }

bool Close(int) { return false; }

void Flush() {}

void InjectWaitFault(WaitFault) {}

}  // namespace tarvex::filesystem::batch
