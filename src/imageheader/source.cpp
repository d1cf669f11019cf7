#include "imageheader/source.hpp"

#include <algorithm>
#include <cstring>

namespace tarvex::imageheader {

const Error ErrUnexpectedEOF = Error::New("unexpected EOF");

Status Source::fill(std::size_t n) {
  if (end_ - pos_ >= n || eof_) {
    return {};
  }
  if (pos_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
  }
  while (end_ < n && !eof_) {
    auto got = file_.Read(std::span(buffer_.data() + end_, kBufferSize - end_));
    if (!got) {
      return std::unexpected(got.error());
    }
    if (*got == 0) {
      eof_ = true;
    }
    end_ += *got;
  }
  return {};
}

Result<std::span<const std::uint8_t>> Source::Peek(std::size_t n) {
  n = std::min(n, kBufferSize);
  if (auto st = fill(n); !st) {
    return std::unexpected(st.error());
  }
  return std::span<const std::uint8_t>(buffer_.data() + pos_, std::min(n, end_ - pos_));
}

Result<std::span<const std::uint8_t>> Source::Read(std::size_t n) {
  if (n <= kBufferSize) {
    if (auto st = fill(n); !st) {
      return std::unexpected(st.error());
    }
    if (end_ - pos_ < n) {
      return std::unexpected(ErrUnexpectedEOF);
    }
    std::span<const std::uint8_t> out(buffer_.data() + pos_, n);
    pos_ += n;
    offset_ += n;
    return out;
  }
  // A long read grows its storage only as the file really delivers bytes.
  large_.clear();
  while (large_.size() < n) {
    if (pos_ == end_) {
      if (auto st = fill(1); !st) {
        return std::unexpected(st.error());
      }
      if (pos_ == end_) {
        return std::unexpected(ErrUnexpectedEOF);
      }
    }
    std::size_t take = std::min(n - large_.size(), end_ - pos_);
    large_.insert(large_.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(pos_),
                  buffer_.begin() + static_cast<std::ptrdiff_t>(pos_ + take));
    pos_ += take;
    offset_ += take;
  }
  return std::span<const std::uint8_t>(large_);
}

Status Source::Skip(std::uint64_t n) {
  if (!eof_ && n > static_cast<std::uint64_t>(end_ - pos_) + kBufferSize) {
    if (auto done = seekForward(n)) {
      return *done;
    }
  }
  while (n > 0) {
    if (pos_ == end_) {
      if (auto st = fill(1); !st) {
        return st;
      }
      if (pos_ == end_) {
        return std::unexpected(ErrUnexpectedEOF);
      }
    }
    std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, end_ - pos_));
    pos_ += take;
    offset_ += take;
    n -= take;
  }
  return {};
}

std::optional<Status> Source::seekForward(std::uint64_t n) {
  auto here = file_.Seek(0, filesystem::SeekCurrent);
  if (!here) {
    return std::nullopt;
  }
  auto size = file_.Seek(0, filesystem::SeekEnd);
  if (!size) {
    if (auto back = file_.Seek(*here, filesystem::SeekStart); !back) {
      return Status(std::unexpected(back.error()));
    }
    return std::nullopt;
  }
  // The buffered bytes come first; the rest lies in the file after *here.
  const std::uint64_t buffered = end_ - pos_;
  const std::uint64_t rest = n - buffered;
  const std::uint64_t available =
      *size > *here ? static_cast<std::uint64_t>(*size - *here) : std::uint64_t{0};
  offset_ += buffered;
  pos_ = end_ = 0;
  if (rest > available) {
    // The file ends first: stay at its end, as a reading skip would.
    offset_ += available;
    eof_ = true;
    return Status(std::unexpected(ErrUnexpectedEOF));
  }
  if (auto moved = file_.Seek(*here + static_cast<std::int64_t>(rest), filesystem::SeekStart);
      !moved) {
    return Status(std::unexpected(moved.error()));
  }
  offset_ += rest;
  return Status{};
}

Result<std::uint8_t> Source::ReadByte() {
  auto b = Read(1);
  if (!b) {
    return std::unexpected(b.error());
  }
  return (*b)[0];
}

}  // namespace tarvex::imageheader
