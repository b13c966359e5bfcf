#include <cstdlib>
#include <iostream>
#include <string_view>

#include "platform/linux/linux_platform.h"
#include "platform/linux/tesseract_ocr.h"
#include "platform/platform.h"
#include "platform/sim/sim_platform.h"
#include "platform/sim/sim_windows_env.h"
#include "platform/system_clock.h"

namespace sarvik::platform {

Platform load_platform() {
  const char* choice = std::getenv("SARVIK_PLATFORM");
  // The program on the simulated world keeps real time: on the fake clock
  // its threads' pauses would not wait, and time rules would not hold.
  if (choice && std::string_view(choice) == "sim") {
    SimPlatform sim(std::make_shared<SystemClock>());
    // A test child hears this file as its microphone, in real time.
    if (const char* wav = std::getenv("SARVIK_SIM_MIC_WAV"); wav && *wav)
      sim.audio().set_device(sim_audio_device_for_wav(wav));
    // A test child sees these applications open.
    if (const char* windows = std::getenv(kSimWindowsEnv); windows && *windows)
      if (auto added = add_sim_windows_from_json(sim, windows); !added) std::cerr << added.error() << '\n';
    Platform platform = sim.platform();
    // A test child recognises text for real, so scans and export masking
    // run end to end; otherwise recognition stays unavailable.
    if (const char* ocr = std::getenv("SARVIK_SIM_OCR"); ocr && std::string_view(ocr) == "tesseract")
      platform.ocr = std::make_shared<tesseract::TesseractOcr>();
    return platform;
  }
  return linux_platform(std::nullopt);
}

}  // namespace sarvik::platform
