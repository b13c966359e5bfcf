#include "export/docx_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>
#include <system_error>

#include "core/unique_fd.h"
#include "core/utf8.h"
#include "core/uuid.h"

namespace sarvik::exporting::docx {

namespace fs = std::filesystem;

namespace {

std::string system_text(int code) { return std::error_code(code, std::generic_category()).message(); }

// Opens a regular file without following a link or waiting on a FIFO or
// device.
UniqueFd open_regular_file(const std::string& path, struct stat& st) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  if (!fd.valid()) return fd;
  if (::fstat(fd.get(), &st) != 0) return UniqueFd();
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return UniqueFd();
  }
  return fd;
}

bool read_at(int fd, std::uint64_t offset, std::uint8_t* out, std::size_t n) {
  while (n > 0) {
    const ssize_t got = ::pread(fd, out, n, off_t(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    offset += std::uint64_t(got);
    n -= std::size_t(got);
  }
  return true;
}

std::uint32_t big_endian(const std::uint8_t* p, int bytes) {
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

// The frame header (any SOF marker) found by walking the segments from the
// start; scan data before it means the file is broken.
bool jpeg_size(int fd, std::uint64_t file_size, std::uint32_t& width, std::uint32_t& height) {
  std::uint64_t pos = 2;
  while (pos + 4 <= file_size) {
    std::uint8_t marker[2];
    if (!read_at(fd, pos, marker, 2) || marker[0] != 0xFF) return false;
    if (marker[1] == 0xFF) {  // a fill byte before the marker
      ++pos;
      continue;
    }
    const std::uint8_t m = marker[1];
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {  // markers without a length
      pos += 2;
      continue;
    }
    if (m == 0xD9 || m == 0xDA) return false;
    std::uint8_t length_bytes[2];
    if (!read_at(fd, pos + 2, length_bytes, 2)) return false;
    const std::uint32_t length = big_endian(length_bytes, 2);
    if (length < 2) return false;
    const bool frame = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
    if (frame) {
      std::uint8_t header[5];
      if (length < 7 || !read_at(fd, pos + 4, header, 5)) return false;
      height = big_endian(header + 1, 2);
      width = big_endian(header + 3, 2);
      return true;
    }
    pos += 2 + length;
  }
  return false;
}

bool png_size(int fd, std::uint32_t& width, std::uint32_t& height) {
  std::uint8_t head[24];
  if (!read_at(fd, 0, head, sizeof head)) return false;
  if (std::string_view(reinterpret_cast<const char*>(head + 12), 4) != "IHDR") return false;
  width = big_endian(head + 16, 4);
  height = big_endian(head + 20, 4);
  // PNG sides are at most 2^31 - 1.
  return width <= 0x7FFFFFFF && height <= 0x7FFFFFFF;
}

std::string number(std::uint64_t v) { return std::to_string(v); }

std::string_view extension_of(PictureFormat format) { return format == PictureFormat::jpeg ? "jpeg" : "png"; }

std::string media_name(const Picture& picture, std::size_t index) {
  return "image" + number(index + 1) + "." + std::string(extension_of(picture.format));
}

void append_picture_xml(std::string& out, const Picture& picture, std::size_t index) {
  const std::string id = number(index + 1);
  const std::string extent = "cx=\"" + number(picture.cx_emu) + "\" cy=\"" + number(picture.cy_emu) + "\"";
  out += "<w:drawing><wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\"><wp:extent " + extent +
         "/><wp:effectExtent l=\"0\" t=\"0\" r=\"0\" b=\"0\"/><wp:docPr id=\"" + id + "\" name=\"Picture " + id +
         "\"/><wp:cNvGraphicFramePr><a:graphicFrameLocks noChangeAspect=\"1\"/></wp:cNvGraphicFramePr>"
         "<a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:pic>"
         "<pic:nvPicPr><pic:cNvPr id=\"" +
         id + "\" name=\"" + media_name(picture, index) +
         "\"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed=\"rId" + id +
         "\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext " +
         extent +
         "/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr></pic:pic></a:graphicData>"
         "</a:graphic></wp:inline></w:drawing>";
}

void append_run_xml(std::string& out, const Run& run, const Document& document) {
  out += "<w:r>";
  std::string properties;
  // The schema fixes this order: bold, colour, size.
  if (run.bold) properties += "<w:b/>";
  if (!run.color.empty()) properties += "<w:color w:val=\"" + escape_xml(run.color) + "\"/>";
  if (run.size_half_points) properties += "<w:sz w:val=\"" + std::to_string(*run.size_half_points) + "\"/>";
  if (!properties.empty()) out += "<w:rPr>" + properties + "</w:rPr>";
  for (const RunPiece& piece : run.pieces) {
    if (piece.line_break)
      out += "<w:br/>";
    else
      out += "<w:t xml:space=\"preserve\">" + escape_xml(piece.text) + "</w:t>";
  }
  if (run.picture && *run.picture < document.pictures.size())
    append_picture_xml(out, document.pictures[*run.picture], *run.picture);
  out += "</w:r>";
}

constexpr std::string_view kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

std::string content_types_xml() {
  return std::string(kXmlDeclaration) +
         "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
         "<Default Extension=\"jpeg\" ContentType=\"image/jpeg\"/>"
         "<Default Extension=\"png\" ContentType=\"image/png\"/>"
         "<Override PartName=\"/word/document.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
         "</Types>";
}

std::string package_relationships_xml() {
  return std::string(kXmlDeclaration) +
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" "
         "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
         "Target=\"word/document.xml\"/></Relationships>";
}

std::string document_relationships_xml(const Document& document) {
  std::string out = std::string(kXmlDeclaration) +
                    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (std::size_t i = 0; i < document.pictures.size(); ++i)
    out += "<Relationship Id=\"rId" + number(i + 1) +
           "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" Target=\"media/" +
           media_name(document.pictures[i], i) + "\"/>";
  return out + "</Relationships>";
}

// A picture file read into the package while it is written. The size is the
// one probed: a file that changed since would no longer match its extent.
struct FileStream {
  std::string path;
  std::uint64_t size_bytes = 0;
  std::uint64_t left = 0;
  UniqueFd fd;
  zip_error_t error;
};

zip_int64_t fail_stream(FileStream& s, int zip_code, int system_code) {
  zip_error_set(&s.error, zip_code, system_code);
  return -1;
}

zip_int64_t file_stream_callback(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  FileStream& s = *static_cast<FileStream*>(userdata);
  switch (cmd) {
    case ZIP_SOURCE_OPEN: {
      struct stat st {};
      s.fd = open_regular_file(s.path, st);
      if (!s.fd.valid()) return fail_stream(s, ZIP_ER_OPEN, errno);
      if (std::uint64_t(st.st_size) != s.size_bytes) return fail_stream(s, ZIP_ER_CHANGED, 0);
      s.left = s.size_bytes;
      return 0;
    }
    case ZIP_SOURCE_READ: {
      const std::size_t want = std::size_t(std::min<std::uint64_t>(len, s.left));
      if (want == 0) return 0;
      ssize_t got;
      do got = ::read(s.fd.get(), data, want);
      while (got < 0 && errno == EINTR);
      if (got < 0) return fail_stream(s, ZIP_ER_READ, errno);
      if (got == 0) return fail_stream(s, ZIP_ER_CHANGED, 0);  // cut short since it was probed
      s.left -= std::uint64_t(got);
      return got;
    }
    case ZIP_SOURCE_CLOSE: s.fd.reset(); return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &s.error);
      if (st == nullptr) return -1;
      zip_stat_init(st);
      st->size = s.size_bytes;
      st->mtime = std::time(nullptr);
      st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&s.error, data, len);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&s.error);
      delete &s;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SUPPORTS, -1);
    default: return fail_stream(s, ZIP_ER_OPNOTSUPP, 0);
  }
}

struct ZipDiscard {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipDiscard>;

// Adds one part; the source's bytes must stay alive until the archive closes.
bool add_part(zip_t* archive, const std::string& name, zip_source_t* source, bool deflate) {
  if (source == nullptr) return false;
  const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(source);
    return false;
  }
  return zip_set_file_compression(archive, zip_uint64_t(index), deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0) == 0;
}

zip_source_t* picture_source(zip_t* archive, const Picture& picture) {
  if (!picture.bytes.empty()) return zip_source_buffer(archive, picture.bytes.data(), picture.bytes.size(), 0);
  auto stream = std::make_unique<FileStream>();
  stream->path = picture.path;
  stream->size_bytes = picture.path_size_bytes;
  zip_error_init(&stream->error);
  zip_source_t* source = zip_source_function(archive, file_stream_callback, stream.get());
  if (source == nullptr) {
    zip_error_fini(&stream->error);
    return nullptr;
  }
  stream.release();  // the source frees it
  return source;
}

// Fills the archive and closes it, which writes the file; the error text is libzip's.
Result<void> pack(ZipArchive archive, const Document& document) {
  const std::string parts[] = {content_types_xml(), package_relationships_xml(), document_xml(document),
                               document_relationships_xml(document)};
  const char* names[] = {"[Content_Types].xml", "_rels/.rels", "word/document.xml", "word/_rels/document.xml.rels"};
  zip_t* za = archive.get();
  const auto failed = [&]() -> Result<void> { return error(zip_strerror(za)); };
  for (std::size_t i = 0; i < std::size(parts); ++i)
    if (!add_part(za, names[i], zip_source_buffer(za, parts[i].data(), parts[i].size(), 0), true)) return failed();
  // Pictures are compressed already; storing them costs no time and no memory.
  for (std::size_t i = 0; i < document.pictures.size(); ++i)
    if (!add_part(za, "word/media/" + media_name(document.pictures[i], i), picture_source(za, document.pictures[i]),
                  false))
      return failed();
  if (zip_close(za) != 0) return failed();
  archive.release();  // closed and freed by zip_close
  return {};
}

}  // namespace

PictureProbe probe_picture_file(const std::string& path) {
  PictureProbe probe;
  struct stat st {};
  const UniqueFd fd = open_regular_file(path, st);
  if (!fd.valid()) return probe;
  probe.state = PictureProbe::State::not_a_picture;
  probe.size_bytes = std::uint64_t(st.st_size);
  std::uint8_t signature[8];
  if (probe.size_bytes < sizeof signature || !read_at(fd.get(), 0, signature, sizeof signature)) return probe;
  bool sized = false;
  if (signature[0] == 0xFF && signature[1] == 0xD8) {
    probe.format = PictureFormat::jpeg;
    sized = jpeg_size(fd.get(), probe.size_bytes, probe.width, probe.height);
  } else if (std::string_view(reinterpret_cast<const char*>(signature), 8) == "\x89PNG\r\n\x1a\n") {
    probe.format = PictureFormat::png;
    sized = png_size(fd.get(), probe.width, probe.height);
  }
  if (sized && probe.width > 0 && probe.height > 0) probe.state = PictureProbe::State::picture;
  return probe;
}

std::string escape_xml(std::string_view text) {
  const std::string valid = utf8::is_valid(text) ? std::string(text) : utf8::repair(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t pos = 0; pos < valid.size();) {
    const char32_t c = utf8::next_char(valid, pos);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\r': out += "&#13;"; break;
      case '\t':
      case '\n': out += char(c); break;
      default:
        if (c < 0x20 || c == 0xFFFE || c == 0xFFFF) break;  // not XML 1.0 characters
        utf8::append_char(out, c);
    }
  }
  return out;
}

namespace {

// Room for the whole of word/document.xml, so that building it never holds
// an old and a new buffer of it at once.
std::size_t document_xml_estimate(const Document& document) {
  constexpr std::size_t kMarkupPerParagraph = 192, kMarkupPerPicture = 1536;
  std::size_t bytes = 2048 + document.pictures.size() * kMarkupPerPicture;
  for (const Paragraph& paragraph : document.paragraphs) {
    bytes += kMarkupPerParagraph;
    if (paragraph.run)
      for (const RunPiece& piece : paragraph.run->pieces) bytes += piece.text.size() + piece.text.size() / 8 + 48;
  }
  return bytes;
}

}  // namespace

std::string document_xml(const Document& document) {
  std::string out;
  out.reserve(document_xml_estimate(document));
  out += std::string(kXmlDeclaration) +
         "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
         "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
         "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
         "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><w:body>";
  for (const Paragraph& paragraph : document.paragraphs) {
    if (!paragraph.run) {
      out += "<w:p/>";
      continue;
    }
    out += "<w:p>";
    append_run_xml(out, *paragraph.run, document);
    out += "</w:p>";
  }
  // A4 with one-inch margins: 6.27 inches of text width, room for a picture
  // of 600 pixels (6.25 inches).
  out +=
      "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:top=\"1440\" w:right=\"1440\" w:bottom=\"1440\" "
      "w:left=\"1440\" w:header=\"720\" w:footer=\"720\" w:gutter=\"0\"/></w:sectPr></w:body></w:document>";
  return out;
}

Result<void> write_docx(const Document& document, const fs::path& output_path) {
  std::error_code ec;
  const fs::path output = fs::absolute(output_path, ec);
  if (ec) return error("Failed to create DOCX file: " + ec.message());
  if (fs::is_directory(output, ec)) return error("Failed to create DOCX file: " + system_text(EISDIR));
  const fs::path part = output.parent_path() /
                        (std::string(".") + output.filename().string() + "." + new_uuid_v4().substr(0, 8) + ".part");
  {
    // Created here rather than by libzip so that a folder that is missing or
    // not writable is told apart from a failure while packing.
    const UniqueFd created(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!created.valid()) return error("Failed to create DOCX file: " + system_text(errno));
  }
  const auto fail = [&](const std::string& reason) -> Result<void> {
    std::error_code ignored;
    fs::remove(part, ignored);
    return error("Failed to write DOCX: " + reason);
  };
  int open_error = 0;
  ZipArchive archive(zip_open(part.c_str(), ZIP_TRUNCATE, &open_error));
  if (!archive) {
    zip_error_t e;
    zip_error_init_with_code(&e, open_error);
    const std::string reason = zip_error_strerror(&e);
    zip_error_fini(&e);
    return fail(reason);
  }
  // libzip writes a temporary file of its own beside `part` and renames it
  // over `part` when done; it removes that file itself when packing fails.
  if (auto packed = pack(std::move(archive), document); !packed) return fail(packed.error());
  fs::rename(part, output, ec);
  if (ec) return fail(ec.message());
  return {};
}

}  // namespace sarvik::exporting::docx
