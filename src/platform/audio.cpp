#include "platform/audio.h"

namespace sarvik::platform {

std::string_view sample_format_name(AudioSampleFormat format) {
  switch (format) {
    case AudioSampleFormat::i8: return "I8";
    case AudioSampleFormat::i16: return "I16";
    case AudioSampleFormat::i32: return "I32";
    case AudioSampleFormat::i64: return "I64";
    case AudioSampleFormat::u8: return "U8";
    case AudioSampleFormat::u16: return "U16";
    case AudioSampleFormat::u32: return "U32";
    case AudioSampleFormat::u64: return "U64";
    case AudioSampleFormat::f32: return "F32";
    case AudioSampleFormat::f64: return "F64";
  }
  return "F32";
}

}  // namespace sarvik::platform
