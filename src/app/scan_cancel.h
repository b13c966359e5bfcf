#pragma once
// The one scan-cancel flag of the process. cancel_scan_redact raises it; every
// screenshot scan lowers it when it starts and reads it before each image, so
// a cancel stops every scan running at that moment. The dispatcher hands it to
// the scan, which never names it itself.

#include <atomic>

namespace sarvik::app {

extern std::atomic<bool> scan_cancel_requested;

}  // namespace sarvik::app
