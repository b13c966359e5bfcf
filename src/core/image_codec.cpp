#include "core/image_codec.h"

#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>
#include <png.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace sarvik::codec {
namespace {

constexpr std::uint64_t kMaxPixelBytes = (std::uint64_t(1) << 31) - 1;

// libjpeg reports errors through a callback that must not return; it jumps
// back to the caller with the message.
struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void on_jpeg_error(j_common_ptr info) {
  auto* e = reinterpret_cast<JpegError*>(info->err);
  (*info->err->format_message)(info, e->message);
  std::longjmp(e->jump, 1);
}

bool within_limits(std::uint64_t width, std::uint64_t height) {
  return width > 0 && height > 0 && width <= kMaxPictureSide && height <= kMaxPictureSide &&
         width * height <= kMaxPicturePixels;
}

std::string too_large_text(std::uint64_t width, std::uint64_t height) {
  return "picture too large: " + std::to_string(width) + " x " + std::to_string(height) + " pixels (at most " +
         std::to_string(kMaxPictureSide) + " on a side and " + std::to_string(kMaxPicturePixels / 1'000'000) +
         " megapixels)";
}

// Kept free of C++ objects with destructors: longjmp skips them.
bool read_jpeg_header(const unsigned char* data, unsigned long size, std::uint32_t* width, std::uint32_t* height,
                      char* message) {
  jpeg_decompress_struct d;
  JpegError err;
  d.err = jpeg_std_error(&err.manager);
  err.manager.error_exit = on_jpeg_error;
  if (setjmp(err.jump)) {
    std::memcpy(message, err.message, JMSG_LENGTH_MAX);
    jpeg_destroy_decompress(&d);
    return false;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, data, size);
  jpeg_read_header(&d, TRUE);
  *width = d.image_width;
  *height = d.image_height;
  jpeg_destroy_decompress(&d);
  return true;
}

// Kept free of C++ objects with destructors: longjmp skips them.
bool encode_rgbx(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, int quality, unsigned char** out,
                 unsigned long* out_size, char* message) {
  jpeg_compress_struct c;
  JpegError err;
  c.err = jpeg_std_error(&err.manager);
  err.manager.error_exit = on_jpeg_error;
  *out = nullptr;
  *out_size = 0;
  if (setjmp(err.jump)) {
    std::memcpy(message, err.message, JMSG_LENGTH_MAX);
    jpeg_destroy_compress(&c);
    return false;
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, out, out_size);
  c.image_width = width;
  c.image_height = height;
  // The encoder reads the RGBA rows directly and skips the fourth byte.
  c.input_components = 4;
  c.in_color_space = JCS_EXT_RGBX;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rgba + std::size_t(c.next_scanline) * width * 4);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return true;
}

// A JPEG whose data ends early still decodes in libjpeg, as grey rows and
// one warning; for a check that is a failure.
void on_jpeg_message(j_common_ptr info, int level) {
  if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) {
    auto* e = reinterpret_cast<JpegError*>(info->err);
    std::strncpy(e->message, "the picture's data ends early", JMSG_LENGTH_MAX - 1);
    std::longjmp(e->jump, 1);
  }
}

// Every scanline, each into the same one-row buffer; kept free of C++
// objects with destructors: longjmp skips them.
bool check_jpeg_rows(const unsigned char* data, unsigned long size, char* message) {
  jpeg_decompress_struct d;
  JpegError err;
  d.err = jpeg_std_error(&err.manager);
  err.manager.error_exit = on_jpeg_error;
  err.manager.emit_message = on_jpeg_message;
  if (setjmp(err.jump)) {
    std::memcpy(message, err.message, JMSG_LENGTH_MAX);
    jpeg_destroy_decompress(&d);
    return false;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, data, size);
  jpeg_read_header(&d, TRUE);
  jpeg_start_decompress(&d);
  // Freed with the struct.
  JSAMPARRAY row = (*d.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&d), JPOOL_IMAGE,
                                          d.output_width * static_cast<JDIMENSION>(d.output_components), 1);
  while (d.output_scanline < d.output_height) jpeg_read_scanlines(&d, row, 1);
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return true;
}

struct PngSource {
  const unsigned char* data;
  std::size_t size;
  std::size_t at;
  char message[256];
  // The one row buffer; here, not on the stack, so a jump back still frees it.
  png_bytep row;
};

void on_png_error(png_structp png, png_const_charp text) {
  auto* source = static_cast<PngSource*>(png_get_error_ptr(png));
  std::strncpy(source->message, text, sizeof source->message - 1);
  png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

void on_png_read(png_structp png, png_bytep out, png_size_t n) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (n > source->size - source->at) png_error(png, "the picture's data ends early");
  std::memcpy(out, source->data + source->at, n);
  source->at += n;
}

// Every row of every pass into one row buffer, up to the end of the image
// data; kept free of C++ objects with destructors: longjmp skips them.
bool check_png_rows(PngSource* source) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, source, on_png_error, on_png_warning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    std::free(source->row);
    source->row = nullptr;
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, source, on_png_read);
  png_set_user_limits(png, kMaxPictureSide, kMaxPictureSide);
  png_read_info(png, info);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  source->row = static_cast<png_bytep>(std::malloc(png_get_rowbytes(png, info)));
  if (!source->row) png_error(png, "out of memory");
  const png_uint_32 height = png_get_image_height(png, info);
  for (int pass = 0; pass < passes; ++pass)
    for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, source->row, nullptr);
  std::free(source->row);
  source->row = nullptr;
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// The buffers of a reduced PNG decode, all from malloc and owned by the
// caller, so that a jump back from libpng's error callback leaks nothing.
struct PngReduction {
  PngSource source;
  std::uint32_t factor;
  std::uint32_t width = 0, height = 0;  // of the result
  std::uint32_t* sums = nullptr;        // one result row of channel sums
  std::uint32_t* counts = nullptr;      // source pixels in each result pixel
  unsigned char* pixels = nullptr;      // the result, RGBA
};

void free_reduction(PngReduction* r) {
  std::free(r->source.row);
  std::free(r->sums);
  std::free(r->counts);
  std::free(r->pixels);
  r->source.row = nullptr;
  r->sums = nullptr;
  r->counts = nullptr;
  r->pixels = nullptr;
}

// Result row `y` from the sums gathered for it; a row no source row reached
// (the last one of an interlaced picture's side) repeats the one above.
void emit_reduced_row(PngReduction* r, std::uint32_t y) {
  unsigned char* out = r->pixels + std::size_t(y) * r->width * 4;
  if (r->counts[0] == 0) {
    if (y > 0) std::memcpy(out, out - std::size_t(r->width) * 4, std::size_t(r->width) * 4);
    return;
  }
  for (std::uint32_t x = 0; x < r->width; ++x) {
    const std::uint32_t n = r->counts[x];
    for (int c = 0; c < 4; ++c) out[x * 4 + c] = static_cast<unsigned char>((r->sums[x * 4 + c] + n / 2) / n);
  }
  std::memset(r->sums, 0, std::size_t(r->width) * 4 * sizeof *r->sums);
  std::memset(r->counts, 0, std::size_t(r->width) * sizeof *r->counts);
}

void add_reduced_row(PngReduction* r, const unsigned char* row, std::uint32_t columns) {
  const std::uint32_t f = r->factor;
  for (std::uint32_t x0 = 0, out = 0; x0 < columns; x0 += f, ++out) {
    const std::uint32_t x1 = std::min(columns, x0 + f);
    std::uint32_t sum[4] = {};
    for (std::uint32_t x = x0; x < x1; ++x)
      for (int c = 0; c < 4; ++c) sum[c] += row[x * 4 + c];
    for (int c = 0; c < 4; ++c) r->sums[out * 4 + c] += sum[c];
    r->counts[out] += x1 - x0;
  }
}

// Kept free of C++ objects with destructors: longjmp skips them.
bool reduce_png_rows(PngReduction* r) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r->source, on_png_error, on_png_warning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &r->source, on_png_read);
  png_set_user_limits(png, kMaxPictureSide, kMaxPictureSide);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
  if (!within_limits(width, height)) png_error(png, "picture too large");
  const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
  if (interlaced && height < 2) png_error(png, "an interlaced picture of one row");
  // Any layout to 8-bit RGBA, opaque where the file has no alpha.
  png_set_expand(png);
  png_set_scale_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  png_read_update_info(png, info);
  if (png_get_channels(png, info) != 4 || png_get_rowbytes(png, info) != std::size_t(width) * 4)
    png_error(png, "unexpected pixel layout");
  const std::uint32_t f = r->factor;
  r->width = png_reduced_side(width, f);
  r->height = png_reduced_side(height, f);
  r->source.row = static_cast<png_bytep>(std::malloc(std::size_t(width) * 4));
  r->sums = static_cast<std::uint32_t*>(std::calloc(std::size_t(r->width) * 4, sizeof *r->sums));
  r->counts = static_cast<std::uint32_t*>(std::calloc(r->width, sizeof *r->counts));
  r->pixels = static_cast<unsigned char*>(std::malloc(std::size_t(r->width) * r->height * 4));
  if (!r->source.row || !r->sums || !r->counts || !r->pixels) png_error(png, "out of memory");
  // Without interlace handling libpng hands over each pass as a picture of
  // its own, empty passes skipped; only the last one is kept.
  const int last_pass = interlaced ? 6 : 0;
  std::uint32_t next_out = 0;
  for (int pass = 0; pass <= last_pass; ++pass) {
    const std::uint32_t columns = interlaced ? PNG_PASS_COLS(width, pass) : width;
    const std::uint32_t rows = interlaced ? PNG_PASS_ROWS(height, pass) : height;
    if (columns == 0 || rows == 0) continue;
    for (std::uint32_t i = 0; i < rows; ++i) {
      png_read_row(png, r->source.row, nullptr);
      if (pass != last_pass) continue;
      // The last pass's row 2i + 1 stands for rows 2i and 2i + 1.
      const std::uint32_t y = interlaced ? 2 * i : i;
      for (; next_out < y / f; ++next_out) emit_reduced_row(r, next_out);
      add_reduced_row(r, r->source.row, columns);
    }
  }
  for (; next_out < r->height; ++next_out) emit_reduced_row(r, next_out);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

struct FreeDeleter {
  void operator()(unsigned char* p) const { std::free(p); }
};

// The pixel buffer is allocated with malloc between the header and the
// scanlines, so that a jump from the error callback leaks nothing: the
// caller owns it through `*pixels` whatever happens.
bool decode_jpeg_rgba(const unsigned char* data, unsigned long size, unsigned eighths, std::uint32_t* width,
                      std::uint32_t* height, unsigned char** pixels, char* message, const std::atomic<bool>* stop) {
  jpeg_decompress_struct d;
  JpegError err;
  d.err = jpeg_std_error(&err.manager);
  err.manager.error_exit = on_jpeg_error;
  *pixels = nullptr;
  if (setjmp(err.jump)) {
    std::memcpy(message, err.message, JMSG_LENGTH_MAX);
    jpeg_destroy_decompress(&d);
    return false;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, data, size);
  jpeg_read_header(&d, TRUE);
  if (!within_limits(d.image_width, d.image_height)) {
    std::strncpy(message, "picture too large", JMSG_LENGTH_MAX - 1);
    jpeg_destroy_decompress(&d);
    return false;
  }
  d.out_color_space = JCS_EXT_RGBA;
  d.scale_num = eighths;
  d.scale_denom = 8;
  jpeg_start_decompress(&d);
  const std::uint64_t bytes = std::uint64_t(d.output_width) * d.output_height * 4;
  if (bytes > kMaxPixelBytes || bytes == 0) {
    std::strncpy(message, "picture too large", JMSG_LENGTH_MAX - 1);
    jpeg_destroy_decompress(&d);
    return false;
  }
  *pixels = static_cast<unsigned char*>(std::malloc(bytes));
  if (*pixels == nullptr) {
    std::strncpy(message, "out of memory", JMSG_LENGTH_MAX - 1);
    jpeg_destroy_decompress(&d);
    return false;
  }
  while (d.output_scanline < d.output_height) {
    if (stop && stop->load()) {
      std::strncpy(message, kDecodeStoppedText, JMSG_LENGTH_MAX - 1);
      jpeg_destroy_decompress(&d);
      return false;
    }
    JSAMPROW row = *pixels + std::size_t(d.output_scanline) * d.output_width * 4;
    jpeg_read_scanlines(&d, &row, 1);
  }
  *width = d.output_width;
  *height = d.output_height;
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return true;
}

Result<Image> decode_jpeg(std::string_view bytes, unsigned eighths = 8, const std::atomic<bool>* stop = nullptr) {
  unsigned char* raw = nullptr;
  std::uint32_t width = 0, height = 0;
  char message[JMSG_LENGTH_MAX] = {};
  const bool ok = decode_jpeg_rgba(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), eighths, &width,
                                   &height, &raw, message, stop);
  std::unique_ptr<unsigned char, FreeDeleter> owned(raw);
  if (!ok && stop && stop->load()) return error(kDecodeStoppedText);
  if (!ok) return error(std::string("JPEG decode: ") + message);
  Image out{width, height, {}};
  out.rgba.assign(raw, raw + std::size_t(width) * height * 4);
  return out;
}

struct PngImageFree {
  void operator()(png_image* image) const { png_image_free(image); }
};

// The bytes as a stream that ends in a read error once `stop` is raised:
// libpng reads its input a few kilobytes at a time, each of which inflates
// to at most a few megabytes of pixels, so a decode notices the stop soon.
struct StoppableBytes {
  std::string_view bytes;
  std::size_t at = 0;
  const std::atomic<bool>* stop;
};

ssize_t read_stoppable(void* cookie, char* out, std::size_t n) {
  auto* source = static_cast<StoppableBytes*>(cookie);
  if (source->stop && source->stop->load()) {
    errno = ECANCELED;
    return -1;
  }
  n = std::min(n, source->bytes.size() - source->at);
  std::memcpy(out, source->bytes.data() + source->at, n);
  source->at += n;
  return ssize_t(n);
}

// A zeroed pixel buffer of `size` bytes, or none once `stop` is raised. The
// memory of a large picture is first touched here, which can take seconds
// (100 megapixels, over a second of page faults on a virtual machine), so it
// is zeroed in steps that look at the stop.
std::optional<std::vector<std::uint8_t>> stoppable_pixels(std::uint64_t size, const std::atomic<bool>* stop) {
  constexpr std::uint64_t kStep = std::uint64_t(16) << 20;
  std::vector<std::uint8_t> pixels;
  pixels.reserve(size);
  while (pixels.size() < size) {
    if (stop && stop->load()) return std::nullopt;
    pixels.resize(std::min(size, std::uint64_t(pixels.size()) + kStep));
  }
  return pixels;
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

Result<Image> decode_png(std::string_view bytes, const std::atomic<bool>* stop = nullptr) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  // Declared before the image, which reads from it until it is freed.
  StoppableBytes source{bytes, 0, stop};
  std::unique_ptr<std::FILE, FileCloser> stream;
  std::unique_ptr<png_image, PngImageFree> guard(&image);
  if (stop) {
    stream.reset(::fopencookie(&source, "rb", cookie_io_functions_t{read_stoppable, nullptr, nullptr, nullptr}));
    if (!stream) return error("PNG decode: out of memory");
  }
  if (!(stream ? png_image_begin_read_from_stdio(&image, stream.get())
               : png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())))
    return error(stop && stop->load() ? std::string(kDecodeStoppedText) : std::string("PNG decode: ") + image.message);
  if (!within_limits(image.width, image.height))
    return error("PNG decode: " + too_large_text(image.width, image.height));
  image.format = PNG_FORMAT_RGBA;
  const std::uint64_t size = std::uint64_t(image.width) * image.height * 4;
  if (size == 0 || size > kMaxPixelBytes) return error("PNG decode: picture too large");
  auto pixels = stoppable_pixels(size, stop);
  if (!pixels) return error(kDecodeStoppedText);
  Image out{image.width, image.height, std::move(*pixels)};
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr))
    return error(stop && stop->load() ? std::string(kDecodeStoppedText) : std::string("PNG decode: ") + image.message);
  return out;
}

// Like PngRows: every libjpeg call in a function of its own, free of objects
// with destructors, that the error callback jumps back to.
class JpegRows final : public RgbaRowWriter {
 public:
  JpegRows() {
    c_.err = jpeg_std_error(&err_.manager);
    err_.manager.error_exit = on_jpeg_error;
  }
  // Safe before jpeg_create_compress too: it frees nothing while the
  // struct's memory manager is unset.
  ~JpegRows() override { jpeg_destroy_compress(&c_); }

  bool start(std::FILE* file, std::uint32_t width, std::uint32_t height, int quality) {
    if (setjmp(err_.jump)) return false;
    jpeg_create_compress(&c_);
    jpeg_stdio_dest(&c_, file);
    c_.image_width = width;
    c_.image_height = height;
    c_.input_components = 4;
    c_.in_color_space = JCS_EXT_RGBX;
    jpeg_set_defaults(&c_);
    jpeg_set_quality(&c_, quality, TRUE);
    jpeg_start_compress(&c_, TRUE);
    return true;
  }

  Result<void> write_row(const std::uint8_t* rgba) override {
    if (!write_one(rgba)) return error(std::string(err_.message));
    return {};
  }

  Result<void> finish() override {
    if (!end()) return error(std::string(err_.message));
    return {};
  }

  std::string error_text() const { return err_.message; }

 private:
  bool write_one(const std::uint8_t* rgba) {
    if (setjmp(err_.jump)) return false;
    JSAMPROW row = const_cast<JSAMPROW>(rgba);
    jpeg_write_scanlines(&c_, &row, 1);
    return true;
  }

  bool end() {
    if (setjmp(err_.jump)) return false;
    jpeg_finish_compress(&c_);
    return true;
  }

  jpeg_compress_struct c_{};
  JpegError err_{};
};

}  // namespace

Result<std::unique_ptr<RgbaRowWriter>> start_jpeg_rows(std::FILE* file, std::uint32_t width, std::uint32_t height,
                                                       int quality) {
  if (width == 0 || height == 0) return error("empty picture");
  auto rows = std::make_unique<JpegRows>();
  if (!rows->start(file, width, height, quality)) return error(rows->error_text());
  return std::unique_ptr<RgbaRowWriter>(std::move(rows));
}

Result<std::string> encode_jpeg(std::uint32_t width, std::uint32_t height, const std::uint8_t* rgba, int quality) {
  unsigned char* raw = nullptr;
  unsigned long size = 0;
  char message[JMSG_LENGTH_MAX] = {};
  const bool ok = encode_rgbx(rgba, width, height, quality, &raw, &size, message);
  std::unique_ptr<unsigned char, FreeDeleter> owned(raw);
  if (!ok) return error(std::string("JPEG encode: ") + message);
  return std::string(reinterpret_cast<const char*>(raw), size);
}

Image crop_pixels(const Image& image, std::uint32_t left, std::uint32_t top, std::uint32_t width,
                  std::uint32_t height) {
  Image out;
  if (left >= image.width || top >= image.height) return out;
  out.width = std::min(width, image.width - left);
  out.height = std::min(height, image.height - top);
  if (out.width == 0 || out.height == 0) return Image{};
  const std::size_t row_bytes = std::size_t(out.width) * 4;
  out.rgba.resize(row_bytes * out.height);
  for (std::uint32_t r = 0; r < out.height; ++r) {
    const std::uint8_t* from = image.rgba.data() + (std::size_t(top) + r) * image.width * 4 + std::size_t(left) * 4;
    std::copy_n(from, row_bytes, out.rgba.data() + r * row_bytes);
  }
  return out;
}

Result<PictureSize> read_picture_size(std::string_view bytes) {
  PictureSize size;
  if (bytes.starts_with("\xFF\xD8\xFF")) {
    char message[JMSG_LENGTH_MAX] = {};
    if (!read_jpeg_header(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &size.width, &size.height,
                          message))
      return error(std::string("JPEG header: ") + message);
  } else if (bytes.starts_with("\x89PNG\r\n\x1A\n")) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    std::unique_ptr<png_image, PngImageFree> guard(&image);
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
      return error(std::string("PNG header: ") + image.message);
    size = {image.width, image.height};
  } else {
    return error("not a JPEG or PNG picture");
  }
  if (!within_limits(size.width, size.height)) return error(too_large_text(size.width, size.height));
  return size;
}

Result<void> check_whole_picture(std::string_view bytes) {
  SARVIK_TRY(read_picture_size(bytes));
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.starts_with("\xFF\xD8\xFF")) {
    char message[JMSG_LENGTH_MAX] = {};
    if (!check_jpeg_rows(data, bytes.size(), message)) return error(std::string("JPEG decode: ") + message);
    return {};
  }
  PngSource source{data, bytes.size(), 0, {}, nullptr};
  if (!check_png_rows(&source)) return error(std::string("PNG decode: ") + source.message);
  return {};
}

Result<Image> decode_jpeg_scaled(std::string_view bytes, unsigned eighths) {
  if (!bytes.starts_with("\xFF\xD8\xFF")) return error("not a JPEG picture");
  return decode_jpeg(bytes, std::clamp(eighths, 1u, 8u));
}

Result<Image> decode_png_reduced(std::string_view bytes, std::uint32_t factor) {
  if (!bytes.starts_with("\x89PNG\r\n\x1A\n")) return error("not a PNG picture");
  PngReduction r{{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0, {}, nullptr},
                 std::max<std::uint32_t>(1, factor)};
  const bool ok = reduce_png_rows(&r);
  struct Free {
    PngReduction* r;
    ~Free() { free_reduction(r); }
  } freed{&r};
  if (!ok) return error(std::string("PNG decode: ") + r.source.message);
  Image out{r.width, r.height, {}};
  out.rgba.assign(r.pixels, r.pixels + std::size_t(r.width) * r.height * 4);
  return out;
}

Result<Image> decode_image(std::string_view bytes, const std::atomic<bool>* stop) {
  if (bytes.starts_with("\xFF\xD8\xFF")) return decode_jpeg(bytes, 8, stop);
  if (bytes.starts_with("\x89PNG\r\n\x1A\n")) return decode_png(bytes, stop);
  return error("not a JPEG or PNG picture");
}

}  // namespace sarvik::codec
