#pragma once
// A small Word (DOCX) writer: paragraphs of at most one run each, runs of text
// pieces and line breaks with bold, size and colour, and inline pictures,
// packed with libzip into the five kinds of part a word processor needs.
//
// Pictures are not held by the document: a picture names its file, which is
// streamed into the package at packing time, or holds a small buffer of its
// own (a cropped detail). So a document of hundreds of screenshots costs the
// memory of its XML only.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace sarvik::exporting::docx {

// English Metric Units per pixel at 96 pixels per inch.
inline constexpr std::uint64_t kEmuPerPixel = 9525;

enum class PictureFormat { jpeg, png };

// What the header of a picture file tells, read without decoding the picture.
struct PictureProbe {
  enum class State { unreadable, not_a_picture, picture };
  State state = State::unreadable;
  PictureFormat format = PictureFormat::png;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t size_bytes = 0;  // of the file, checked again when it is packed
};

// Opens a regular file only (a FIFO named by a stored path must not hang the
// export) and reads the JPEG frame header or the PNG IHDR chunk. A file whose
// header does not parse, or gives a zero side, is no picture.
PictureProbe probe_picture_file(const std::string& path);

struct Picture {
  PictureFormat format = PictureFormat::png;
  // Streamed from `path` when `bytes` is empty; `path_size_bytes` is the size
  // the file had when it was probed, so a file changed since fails the packing.
  std::string path;
  std::uint64_t path_size_bytes = 0;
  std::string bytes;
  std::uint64_t cx_emu = 0;
  std::uint64_t cy_emu = 0;
};

// One text-wrapping line break or one piece of text.
struct RunPiece {
  bool line_break = false;
  std::string text;
};

struct Run {
  std::vector<RunPiece> pieces;
  bool bold = false;
  std::optional<int> size_half_points;
  std::string color;                   // six hex digits; empty for the default
  std::optional<std::size_t> picture;  // index into Document::pictures
};

// A paragraph without a run is an empty line.
struct Paragraph {
  std::optional<Run> run;
};

struct Document {
  std::vector<Paragraph> paragraphs;
  std::vector<Picture> pictures;
};

// Text for XML character data and attribute values: & < > " escaped, a
// carriage return as a character reference (a parser would turn a literal one
// into a line feed), characters XML 1.0 forbids dropped and invalid UTF-8
// repaired to U+FFFD, so any stored text gives a document that opens.
std::string escape_xml(std::string_view text);

// word/document.xml of the document.
std::string document_xml(const Document& document);

// Packs the document into `output_path`. The package is written to a hidden
// file beside it and renamed over it only when complete, so a failure leaves
// an earlier file at that path as it was and no temporary file behind.
// Errors: "Failed to create DOCX file: " and "Failed to write DOCX: " with the
// system's or libzip's text.
Result<void> write_docx(const Document& document, const std::filesystem::path& output_path);

}  // namespace sarvik::exporting::docx
