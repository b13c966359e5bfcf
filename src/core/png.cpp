#include "core/png.h"

#include <png.h>

#include <csetjmp>
#include <limits>
#include <memory>

namespace sarvik::png {

namespace {

struct WriteContext {
  std::string out;
  std::string error;
};

void on_error(png_structp png, png_const_charp message) {
  auto* ctx = static_cast<WriteContext*>(png_get_error_ptr(png));
  ctx->error = message ? message : "unknown error";
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_write(png_structp png, png_bytep data, png_size_t size) {
  auto* ctx = static_cast<WriteContext*>(png_get_io_ptr(png));
  ctx->out.append(reinterpret_cast<const char*>(data), size);
}

void on_flush(png_structp) {}

}  // namespace

Result<std::string> encode_rgba(std::uint32_t width, std::uint32_t height, const std::uint8_t* rgba) {
  if (width == 0 || height == 0 || rgba == nullptr) return error("encode PNG: empty picture");
  if (width > std::numeric_limits<std::uint32_t>::max() / 4) return error("encode PNG: picture too wide");
  WriteContext ctx;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &ctx, on_error, on_warning);
  if (!png) return error("encode PNG: out of memory");
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return error("encode PNG: out of memory");
  }
  // Nothing with a destructor may be created between here and the writes:
  // libpng reports errors by jumping back to this point.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return error("encode PNG: " + ctx.error);
  }
  png_set_write_fn(png, &ctx, on_write, on_flush);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // Speed over size: the files live only while one recognition runs, and
  // trying every row filter costs more than the whole compression.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_compression_level(png, 1);
  png_write_info(png, info);
  const std::size_t stride = std::size_t(width) * 4;
  for (std::uint32_t y = 0; y < height; ++y) png_write_row(png, rgba + std::size_t(y) * stride);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::move(ctx.out);
}

namespace {

// Each call into libpng sits in a function of its own that holds nothing with
// a destructor, since libpng reports an error by jumping back to its setjmp.
class PngRows final : public codec::RgbaRowWriter {
 public:
  ~PngRows() override { png_destroy_write_struct(&png_, &info_); }

  bool create() {
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, &ctx_, on_error, on_warning);
    if (png_) info_ = png_create_info_struct(png_);
    if (!png_ || !info_) ctx_.error = "out of memory";
    return info_ != nullptr;
  }

  bool start(std::FILE* file, std::uint32_t width, std::uint32_t height, int level) {
    if (setjmp(png_jmpbuf(png_))) return false;
    png_init_io(png_, file);
    // libpng refuses more than a million rows unless told otherwise; the
    // format itself allows 2^31 - 1.
    png_set_user_limits(png_, kMaxSide, kMaxSide);
    png_set_IHDR(png_, info_, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png_, level);
    png_write_info(png_, info_);
    return true;
  }

  Result<void> write_row(const std::uint8_t* rgba) override {
    if (!write_one(rgba)) return error(ctx_.error);
    return {};
  }

  Result<void> finish() override {
    if (!end()) return error(ctx_.error);
    return {};
  }

  const std::string& error_text() const { return ctx_.error; }

 private:
  bool write_one(const std::uint8_t* rgba) {
    if (setjmp(png_jmpbuf(png_))) return false;
    png_write_row(png_, rgba);
    return true;
  }

  bool end() {
    if (setjmp(png_jmpbuf(png_))) return false;
    png_write_end(png_, nullptr);
    return true;
  }

  WriteContext ctx_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

}  // namespace

Result<std::unique_ptr<codec::RgbaRowWriter>> start_rows(std::FILE* file, std::uint32_t width, std::uint32_t height,
                                                         int compression_level) {
  if (width == 0 || height == 0) return error("empty picture");
  if (width > kMaxSide || height > kMaxSide) return error("picture larger than a PNG can hold");
  auto rows = std::make_unique<PngRows>();
  if (!rows->create() || !rows->start(file, width, height, compression_level)) return error(rows->error_text());
  return std::unique_ptr<codec::RgbaRowWriter>(std::move(rows));
}

}  // namespace sarvik::png
