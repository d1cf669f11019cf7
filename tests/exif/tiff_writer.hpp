#pragma once

// Writes small TIFF structures for the TIFF reader, the directory reader and
// the EXIF decoder tests.

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tarvex::testing {

class TiffWriter {
 public:
  using Bytes = std::vector<std::uint8_t>;

  struct Field {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::vector<std::uint32_t> values;  // each stored in the type's size
  };

  // Type numbers of the fields.
  static constexpr std::uint16_t kByte = 1, kASCII = 2, kShort = 3, kLong = 4, kRational = 5,
                                 kUndefined = 7;

  // The header, its first-directory offset still 0 (see First).
  explicit TiffWriter(bool little) : little_(little) {
    if (little) {
      bytes_ = {'I', 'I', 42, 0, 0, 0, 0, 0};
    } else {
      bytes_ = {'M', 'M', 0, 42, 0, 0, 0, 0};
    }
  }

  [[nodiscard]] std::uint32_t End() const { return static_cast<std::uint32_t>(bytes_.size()); }
  void Pad(std::size_t n, std::uint8_t value = 0) { bytes_.insert(bytes_.end(), n, value); }
  void First(std::uint32_t offset) { Patch32(4, offset); }

  // Appends a directory and returns its offset. Values longer than four
  // bytes go after the directory, or before it (valuesFirst) with gap bytes
  // between them and the directory.
  std::uint32_t Directory(const std::vector<Field>& fields, std::uint32_t next = 0,
                          bool valuesFirst = false, std::size_t gap = 0) {
    std::vector<Bytes> encoded;
    std::uint32_t outside = 0;
    for (const auto& f : fields) {
      encoded.push_back(encode(f));
      if (encoded.back().size() > 4) {
        outside += static_cast<std::uint32_t>(encoded.back().size());
      }
    }
    const auto dirSize = static_cast<std::uint32_t>(2 + 12 * fields.size() + 4);
    std::uint32_t valuesAt = valuesFirst ? End() : End() + dirSize;
    const std::uint32_t dirAt =
        valuesFirst ? End() + outside + static_cast<std::uint32_t>(gap) : End();
    Bytes values;
    Bytes dir;
    put16(dir, static_cast<std::uint16_t>(fields.size()));
    for (std::size_t i = 0; i < fields.size(); i++) {
      put16(dir, fields[i].tag);
      put16(dir, fields[i].type);
      put32(dir, static_cast<std::uint32_t>(fields[i].values.size()));
      if (encoded[i].size() > 4) {
        put32(dir, valuesAt + static_cast<std::uint32_t>(values.size()));
        values.insert(values.end(), encoded[i].begin(), encoded[i].end());
      } else {
        Bytes field = encoded[i];
        field.resize(4, 0);
        dir.insert(dir.end(), field.begin(), field.end());
      }
    }
    put32(dir, next);
    if (valuesFirst) {
      append(values);
      Pad(gap);
      append(dir);
    } else {
      append(dir);
      append(values);
    }
    return dirAt;
  }

  // Where the value field of entry index of the directory at dir lies.
  static std::uint32_t FieldAt(std::uint32_t dir, std::size_t index) {
    return dir + 2 + 12 * static_cast<std::uint32_t>(index) + 8;
  }
  // Where the next-directory offset of a directory of n entries lies.
  static std::uint32_t NextAt(std::uint32_t dir, std::size_t n) {
    return dir + 2 + 12 * static_cast<std::uint32_t>(n);
  }

  void Patch32(std::uint32_t at, std::uint32_t v) {
    Bytes b;
    put32(b, v);
    std::copy(b.begin(), b.end(), bytes_.begin() + at);
  }
  void Patch16(std::uint32_t at, std::uint16_t v) {
    Bytes b;
    put16(b, v);
    std::copy(b.begin(), b.end(), bytes_.begin() + at);
  }

  [[nodiscard]] const Bytes& Get() const { return bytes_; }

 private:
  static std::size_t size(std::uint16_t type) {
    switch (type) {
      case 1:
      case 2:
      case 6:
      case 7:
        return 1;
      case 3:
      case 8:
        return 2;
      case 5:
      case 10:
      case 12:
        return 8;
      default:
        return 4;
    }
  }

  Bytes encode(const Field& f) const {
    Bytes out;
    for (auto v : f.values) {
      switch (size(f.type)) {
        case 1:
          out.push_back(static_cast<std::uint8_t>(v));
          break;
        case 2:
          put16(out, static_cast<std::uint16_t>(v));
          break;
        case 8:
          put32(out, v);
          put32(out, 1);
          break;
        default:
          put32(out, v);
      }
    }
    return out;
  }

  void put16(Bytes& b, std::uint16_t v) const {
    if (little_) {
      b.insert(b.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
    } else {
      b.insert(b.end(), {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
    }
  }
  void put32(Bytes& b, std::uint32_t v) const {
    if (little_) {
      put16(b, static_cast<std::uint16_t>(v));
      put16(b, static_cast<std::uint16_t>(v >> 16));
    } else {
      put16(b, static_cast<std::uint16_t>(v >> 16));
      put16(b, static_cast<std::uint16_t>(v));
    }
  }
  void append(const Bytes& b) { bytes_.insert(bytes_.end(), b.begin(), b.end()); }

  bool little_;
  Bytes bytes_;
};

}  // namespace tarvex::testing
