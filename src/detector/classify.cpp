/*
 * Names a file's content type from its leading bytes. One compile-time table pairs an extension
 * and a kind with a byte test, and the tests are built from a few bounds-checked helpers. Match
 * walks the table and returns the first hit; IsImage looks a name up in the same table, while
 * IsVideo runs the video tests on the bytes themselves. The table is constant, so no call depends
 * on an earlier one and no lock is needed.
 */
#include "detector/classify.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace tarvex::detector {

namespace {

using namespace std::string_view_literals;
using Head = std::span<const std::uint8_t>;

// Whether head holds the bytes of text at offset (a head too short does not).
constexpr bool At(Head head, std::size_t offset, std::string_view text) {
  // The order matters: the sizes are unsigned, so with a 3-byte head and offset 8 the subtraction
  // would wrap to a huge number; the first comparison ends the test before that. Comparing against
  // offset + text.size() instead could overflow.
  if (head.size() < offset || head.size() - offset < text.size()) {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, '\xFF' is -1 and would never equal the byte 255 without the cast.
    if (head[offset + i] != static_cast<std::uint8_t>(text[i])) {
      return false;
    }
  }
  return true;
}

// Both bounds are inclusive, and an offset past the end gives false before the byte is read.
constexpr bool ByteIn(Head head, std::size_t offset, std::uint8_t low, std::uint8_t high) {
  return offset < head.size() && head[offset] >= low && head[offset] <= high;
}

// All texts are tried at the same offset, but they may differ in length, as each goes through its
// own length check in At.
constexpr bool AnyOf(Head head, std::size_t offset, std::initializer_list<std::string_view> texts) {
  return std::ranges::any_of(texts, [&](std::string_view t) { return At(head, offset, t); });
}

// Little-endian and big-endian headers. The sv suffix keeps the literal's full length:
// "II\x2A\x00"sv is 4 bytes, whereas a view made from a plain char pointer would stop before the
// zero and compare only 3.
constexpr bool Tiff(Head h) { return At(h, 0, "II\x2A\x00"sv) || At(h, 0, "MM\x00\x2A"sv); }
// Accepts only an archive that begins with a file entry. That entry's name starts at byte 30,
// which is why the tests that build on this one look there.
constexpr bool Zip(Head h) { return At(h, 0, "PK\x03\x04"sv); }
// The OLE compound-file header of the old Office formats. Which application
// wrote the file is recorded in its directory, past the first 512 bytes, so
// from the head alone doc, xls and ppt cannot be told apart.
constexpr bool Ole(Head h) { return At(h, 0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv); }
// Bytes 4 to 7 of a web font name the font format packed inside: TrueType or OpenType with CFF
// outlines.
constexpr bool WoffFlavor(Head h) { return AnyOf(h, 4, {"\x00\x01\x00\x00"sv, "OTTO"sv}); }

// Tried from first to last: the measured images come first, so a file that an
// image test and another test both accept is always measured as the image.
constexpr auto kTypes = std::to_array<ContentType>({
    // Images measured from their headers.
    {"jpg", Kind::Image, [](Head h) { return At(h, 0, "\xFF\xD8\xFF"sv); }},
    {"png", Kind::Image, [](Head h) { return At(h, 0, "\x89PNG"sv); }},
    {"gif", Kind::Image, [](Head h) { return At(h, 0, "GIF"sv); }},
    {"webp", Kind::Image, [](Head h) { return At(h, 8, "WEBP"sv); }},
    {"tif", Kind::Image, [](Head h) { return Tiff(h); }},
    {"bmp", Kind::Image, [](Head h) { return At(h, 0, "BM"sv); }},
    {"psd", Kind::Image, [](Head h) { return At(h, 0, "8BPS"sv); }},

    // Videos, measured by an external tool.
    {"mp4", Kind::Video,
     [](Head h) {
       // Bytes 0 to 3 hold the box size and are ignored; the brand at bytes 8 to 11 decides, so an
       // "ftyp" file with a brand not listed is left to later entries.
       return At(h, 4, "ftyp"sv) &&
              AnyOf(h, 8,
                    {"avc1"sv, "iso2"sv, "isom"sv, "mmp4"sv, "mp41"sv, "mp42"sv, "mp71"sv,
                     "msnv"sv, "ndas"sv, "ndsc"sv, "ndsh"sv, "ndsm"sv, "ndsp"sv, "ndss"sv,
                     "ndxc"sv, "ndxh"sv, "ndxm"sv, "ndxp"sv, "ndxs"sv});
     }},
    {"m4v", Kind::Video, [](Head h) { return At(h, 0, "\x00\x00\x00\x1C" "ftypM4V"sv); }},
    {"mkv", Kind::Video,
     [](Head h) {
       // The second alternative looks at bytes 31 to 38 alone, whatever the file starts with. The
       // webm test accepts any head with the same first four bytes, so it has to stay below this
       // entry, or it would claim these files too.
       return (At(h, 0, "\x1A\x45\xDF\xA3\x93\x42\x82\x88"sv) && At(h, 8, "matroska"sv)) ||
              At(h, 31, "matroska"sv);
     }},
    {"webm", Kind::Video, [](Head h) { return At(h, 0, "\x1A\x45\xDF\xA3"sv); }},
    {"mov", Kind::Video, [](Head h) { return At(h, 0, "\x00\x00\x00\x14" "ftyp"sv); }},
    {"avi", Kind::Video, [](Head h) { return At(h, 0, "RIFF"sv) && At(h, 8, "AVI"sv); }},
    {"wmv", Kind::Video,
     [](Head h) { return At(h, 0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9"sv); }},
    {"mpg", Kind::Video,
     [](Head h) { return At(h, 0, "\x00\x00\x01"sv) && ByteIn(h, 3, 0xB0, 0xBF); }},
    {"flv", Kind::Video, [](Head h) { return At(h, 0, "FLV\x01"sv); }},

    // Archives and applications.
    {"epub", Kind::Other,
     [](Head h) { return Zip(h) && At(h, 30, "mimetypeapplication/epub+zip"sv); }},
    {"zip", Kind::Other,
     [](Head h) {
       // Bytes 2 and 3 are tested independently, which covers an archive starting with a file
       // entry (3, 4), an empty one (5, 6) and a spanned one (7, 8).
       return At(h, 0, "PK"sv) && AnyOf(h, 2, {"\x03"sv, "\x05"sv, "\x07"sv}) &&
              AnyOf(h, 3, {"\x04"sv, "\x06"sv, "\x08"sv});
     }},
    // The ustar magic sits at bytes 257-261, one byte past a 261-byte head.
    {"tar", Kind::Other, [](Head h) { return At(h, 257, "ustar"sv); }},
    {"rar", Kind::Other,
     [](Head h) { return At(h, 0, "Rar!\x1A\x07"sv) && ByteIn(h, 6, 0x00, 0x01); }},
    {"gz", Kind::Other, [](Head h) { return At(h, 0, "\x1F\x8B\x08"sv); }},
    {"bz2", Kind::Other, [](Head h) { return At(h, 0, "BZh"sv); }},
    {"7z", Kind::Other, [](Head h) { return At(h, 0, "7z\xBC\xAF\x27\x1C"sv); }},
    {"xz", Kind::Other, [](Head h) { return At(h, 0, "\xFD" "7zXZ\x00"sv); }},
    {"pdf", Kind::Other, [](Head h) { return At(h, 0, "%PDF"sv); }},
    {"exe", Kind::Other, [](Head h) { return At(h, 0, "MZ"sv); }},
    {"swf", Kind::Other, [](Head h) { return AnyOf(h, 0, {"CWS"sv, "FWS"sv}); }},
    {"rtf", Kind::Other, [](Head h) { return At(h, 0, "{\\rtf"sv); }},
    {"eot", Kind::Other,
     [](Head h) {
       // Needs at least 36 bytes: the magic sits at 34 and 35, the three version bytes at 8 to 10.
       return At(h, 34, "LP"sv) &&
              AnyOf(h, 8, {"\x02\x00\x01"sv, "\x01\x00\x00"sv, "\x02\x00\x02"sv});
     }},
    {"ps", Kind::Other, [](Head h) { return At(h, 0, "%!"sv); }},
    {"sqlite", Kind::Other, [](Head h) { return At(h, 0, "SQLi"sv); }},
    {"nes", Kind::Other, [](Head h) { return At(h, 0, "NES\x1A"sv); }},
    {"crx", Kind::Other, [](Head h) { return At(h, 0, "Cr24"sv); }},
    {"cab", Kind::Other, [](Head h) { return AnyOf(h, 0, {"MSCF"sv, "ISc("sv}); }},
    {"deb", Kind::Other, [](Head h) { return At(h, 0, "!<arch>\ndebian-binary"sv); }},
    {"ar", Kind::Other, [](Head h) { return At(h, 0, "!<arch>"sv); }},
    {"Z", Kind::Other, [](Head h) { return AnyOf(h, 0, {"\x1F\xA0"sv, "\x1F\x9D"sv}); }},
    {"lz", Kind::Other, [](Head h) { return At(h, 0, "LZIP"sv); }},
    {"rpm", Kind::Other, [](Head h) { return At(h, 0, "\xED\xAB\xEE\xDB"sv); }},
    {"elf", Kind::Other, [](Head h) { return At(h, 0, "\x7F" "ELF"sv); }},

    // Audio.
    {"mid", Kind::Other, [](Head h) { return At(h, 0, "MThd"sv); }},
    {"mp3", Kind::Other, [](Head h) { return AnyOf(h, 0, {"ID3"sv, "\xFF\xFB"sv}); }},
    {"m4a", Kind::Other, [](Head h) { return At(h, 4, "ftypM4A"sv) || At(h, 0, "M4A "sv); }},
    {"ogg", Kind::Other, [](Head h) { return At(h, 0, "OggS"sv); }},
    {"flac", Kind::Other, [](Head h) { return At(h, 0, "fLaC"sv); }},
    {"wav", Kind::Other, [](Head h) { return At(h, 0, "RIFF"sv) && At(h, 8, "WAVE"sv); }},
    {"amr", Kind::Other, [](Head h) { return At(h, 0, "#!AMR\x0A"sv); }},

    // Documents: the Office Open XML ones by the folder of their first entry.
    {"doc", Kind::Other, [](Head h) { return Ole(h); }},
    {"docx", Kind::Other, [](Head h) { return Zip(h) && At(h, 30, "word/"sv); }},
    {"xls", Kind::Other, [](Head h) { return Ole(h); }},
    {"xlsx", Kind::Other, [](Head h) { return Zip(h) && At(h, 30, "xl/"sv); }},
    {"ppt", Kind::Other, [](Head h) { return Ole(h); }},
    {"pptx", Kind::Other, [](Head h) { return Zip(h) && At(h, 30, "ppt/"sv); }},

    // Fonts.
    {"woff", Kind::Other, [](Head h) { return At(h, 0, "wOFF"sv) && WoffFlavor(h); }},
    {"woff2", Kind::Other, [](Head h) { return At(h, 0, "wOF2"sv) && WoffFlavor(h); }},
    {"ttf", Kind::Other, [](Head h) { return At(h, 0, "\x00\x01\x00\x00\x00"sv); }},
    {"otf", Kind::Other, [](Head h) { return At(h, 0, "OTTO\x00"sv); }},

    // Images that are not measured.
    {"cr2", Kind::Other, [](Head h) { return Tiff(h) && At(h, 8, "CR"sv); }},
    {"jxr", Kind::Other, [](Head h) { return At(h, 0, "II\xBC"sv); }},
    {"ico", Kind::Other, [](Head h) { return At(h, 0, "\x00\x00\x01\x00"sv); }},
});

// Stops the build when an entry is added or dropped, as a reminder that the header states the same
// count.
static_assert(kTypes.size() == 60);

}  // namespace

// The span views a table with static storage, so it stays valid for the whole run.
std::span<const ContentType> ContentTypes() { return kTypes; }

// The result views a literal in the table, not head, so it may outlive the bytes. Zero padding
// counts as content: a file holding just "OTTO", padded with zeros by the detector, passes the otf
// test, which wants a fifth byte of zero.
std::string_view Match(std::span<const std::uint8_t> head) {
  for (const ContentType& type : kTypes) {
    if (type.accepts(head)) {
      return type.extension;
    }
  }
  return {};
}

// Compares names exactly, case included: "jpg" is found, "jpeg" and "JPG" are not. The empty
// result of Match equals no entry's name, so it gives false.
bool IsImage(std::string_view extension) {
  return std::ranges::any_of(kTypes, [&](const ContentType& type) {
    return type.kind == Kind::Image && type.extension == extension;
  });
}

// Ignores table order across kinds, so it can be true for a head that Match calls an image:
// "FLV\x01", any four bytes, then "WEBP" is webp to Match and still passes the flv test. The
// detector therefore asks IsImage first.
bool IsVideo(std::span<const std::uint8_t> head) {
  return std::ranges::any_of(kTypes, [&](const ContentType& type) {
    return type.kind == Kind::Video && type.accepts(head);
  });
}

}  // namespace tarvex::detector
