#include "imageheader/source.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace tarvex::imageheader {

const Error ErrUnexpectedEOF = Error::New("unexpected EOF");

namespace {

// Offsets beyond what a positional read can address lie past any file's end.
constexpr std::uint64_t kMaxOffset = std::numeric_limits<std::int64_t>::max();

}  // namespace

Source::~Source() {
  if (block_ && spare_ != nullptr && !spare_->block) {
    spare_->block = std::move(block_);
  }
}

Result<std::size_t> Source::readAt(std::uint64_t at, std::span<std::uint8_t> into) {
  if (at >= kMaxOffset) {
    // Nothing is addressable there, so no file reaches it.
    end_ = end_ ? std::min(*end_, at) : at;
    return std::size_t{0};
  }
  into =
      into.first(static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), kMaxOffset - at)));
  auto got = file_.ReadAt(static_cast<std::int64_t>(at), into);
  if (!got) {
    return got;
  }
  if (*got == 0 || (shortReadEnds_ && *got < into.size())) {
    const std::uint64_t end = at + *got;
    end_ = end_ ? std::min(*end_, end) : end;
  }
  return got;
}

Status Source::loadHead() {
  auto got = readAt(0, ownHead_);
  if (!got) {
    return std::unexpected(got.error());
  }
  head_ = std::span<const std::uint8_t>(ownHead_).first(*got);
  headLoaded_ = true;
  return {};
}

void Source::SetHead(std::span<const std::uint8_t> bytes) {
  const std::size_t n = std::min(bytes.size(), kHeadSize);
  head_ = bytes.first(n);
  headLoaded_ = true;
  if (n == 0 || (shortReadEnds_ && n < kHeadSize)) {
    end_ = end_ ? std::min<std::uint64_t>(*end_, n) : n;
  }
}

Result<std::span<const std::uint8_t>> Source::Head() {
  if (!headLoaded_) {
    if (auto st = loadHead(); !st) {
      return std::unexpected(st.error());
    }
  }
  return head_;
}

std::span<const std::uint8_t> Source::inMemory(std::uint64_t offset) const {
  std::span<const std::uint8_t> best;
  if (headLoaded_ && offset < head_.size()) {
    best = head_.subspan(static_cast<std::size_t>(offset));
  }
  if (offset >= blockStart_ && offset - blockStart_ < blockLength_) {
    auto inBlock = std::span<const std::uint8_t>(block_.get(), blockLength_)
                       .subspan(static_cast<std::size_t>(offset - blockStart_));
    if (inBlock.size() > best.size()) {
      best = inBlock;
    }
  }
  return best;
}

Status Source::load(std::uint64_t at, std::size_t need) {
  // Enough is in memory, or what is reaches the file's end.
  auto settled = [&] {
    const std::size_t here = inMemory(at).size();
    return here >= need || pastEnd(at + here);
  };
  if (settled()) {
    return {};
  }
  if (!headLoaded_ && at < kHeadSize && need <= kHeadSize - at) {
    if (auto st = loadHead(); !st) {
      return st;
    }
    if (settled()) {
      return {};
    }
  }
  if (!block_) {
    if (spare_ != nullptr && spare_->block) {
      block_ = std::move(spare_->block);
    } else {
      // Read into at once: never cleared.
      block_ = std::make_unique_for_overwrite<std::uint8_t[]>(kBlockSize);
    }
  }
  // The old block is given up before the read, so a failed read leaves
  // nothing stale behind.
  blockStart_ = at;
  blockLength_ = 0;
  while (blockLength_ < need && !pastEnd(at + blockLength_)) {
    auto got = readAt(at + blockLength_,
                      std::span(block_.get() + blockLength_, kBlockSize - blockLength_));
    if (!got) {
      return std::unexpected(got.error());
    }
    blockLength_ += *got;
  }
  return {};
}

Result<std::span<const std::uint8_t>> Source::Peek(std::size_t n) {
  n = std::min(n, kBufferSize);
  if (auto st = load(offset_, n); !st) {
    return std::unexpected(st.error());
  }
  auto here = inMemory(offset_);
  return here.first(std::min(n, here.size()));
}

Result<std::span<const std::uint8_t>> Source::PeekSome() {
  if (auto here = inMemory(offset_); !here.empty()) {
    return here;
  }
  return Peek(kBlockSize);
}

Result<std::span<const std::uint8_t>> Source::Read(std::size_t n) {
  if (n <= kBlockSize) {
    if (auto st = load(offset_, n); !st) {
      return std::unexpected(st.error());
    }
    auto here = inMemory(offset_);
    if (here.size() < n) {
      return std::unexpected(ErrUnexpectedEOF);
    }
    offset_ += n;
    return here.first(n);
  }
  // A long read grows its storage only as the file really delivers bytes.
  auto here = inMemory(offset_);
  large_.assign(here.begin(), here.end());
  while (large_.size() < n) {
    const std::uint64_t at = offset_ + large_.size();
    if (pastEnd(at)) {
      return std::unexpected(ErrUnexpectedEOF);
    }
    const std::size_t old = large_.size();
    large_.resize(old + std::min(kBlockSize, n - old));
    auto got = readAt(at, std::span(large_).subspan(old));
    if (!got) {
      return std::unexpected(got.error());
    }
    large_.resize(old + *got);
  }
  large_.resize(n);
  offset_ += n;
  return std::span<const std::uint8_t>(large_);
}

Status Source::Skip(std::uint64_t n) {
  if (n <= inMemory(offset_).size()) {
    offset_ += n;
    return {};
  }
  if (n > kMaxOffset - std::min(offset_, kMaxOffset)) {
    offset_ = end_.value_or(kMaxOffset);
    return std::unexpected(ErrUnexpectedEOF);
  }
  const std::uint64_t target = offset_ + n;
  if (!end_) {
    // The byte before the target shows whether the file reaches it. Within
    // a block of here, the block is read from here, where a reader that
    // comes back finds it too; further out, from that byte on, where the
    // next read will be.
    const std::uint64_t from = n <= kBlockSize ? offset_ : target - 1;
    if (auto st = load(from, static_cast<std::size_t>(target - from)); !st) {
      return st;
    }
  }
  if (end_ && target > *end_) {
    offset_ = std::max(offset_, *end_);
    return std::unexpected(ErrUnexpectedEOF);
  }
  offset_ = target;
  return {};
}

Result<std::uint8_t> Source::ReadByte() {
  auto b = Read(1);
  if (!b) {
    return std::unexpected(b.error());
  }
  return (*b)[0];
}

}  // namespace tarvex::imageheader
