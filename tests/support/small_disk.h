#pragma once
// A small tmpfs mounted on a fresh folder, for tests of what a full disk
// does; unmounted when dropped. Mounting needs root (CAP_SYS_ADMIN): without
// it `mounted()` is false and the test skips.

#include <sys/mount.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "support/temp_dir.h"

namespace sarvik::testing {

class SmallDisk {
 public:
  // On a fresh folder, or on `at` (made when missing).
  explicit SmallDisk(std::size_t size_bytes, std::filesystem::path at = {}) : at_(std::move(at)) {
    if (at_.empty()) {
      at_ = root_.path();
    } else {
      std::error_code ec;
      std::filesystem::create_directories(at_, ec);
    }
    const std::string options = "size=" + std::to_string(size_bytes) + ",mode=0700";
    mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::filesystem::path& path() const { return at_; }
  std::filesystem::path operator/(const std::string& name) const { return at_ / name; }

  // Writes `name` until the disk has no room left.
  void fill(const std::string& name = "filler") const {
    FILE* f = std::fopen((at_ / name).c_str(), "wb");
    if (!f) return;
    static const char block[4096] = {};
    while (std::fwrite(block, 1, sizeof block, f) == sizeof block) {
    }
    std::fclose(f);
    // A last partial block may still fit.
    if (FILE* g = std::fopen((at_ / name).c_str(), "ab")) {
      std::setvbuf(g, nullptr, _IONBF, 0);
      while (std::fwrite(block, 1, 1, g) == 1) {
      }
      std::fclose(g);
    }
  }

  // Makes the mount read-only (or writable again).
  bool set_read_only(bool on) const {
    return ::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_NOSUID | MS_NODEV | (on ? MS_RDONLY : 0), nullptr) ==
           0;
  }

 private:
  TempDir root_;
  std::filesystem::path at_;
  bool mounted_ = false;
};

}  // namespace sarvik::testing
