#pragma once
// The screen most X11 tests record on: a private Xvfb server with one white
// window over the whole screen, owned by a program of its own named "editor"
// (class "Editor", title "Notes - Editor") and holding the input focus;
// xdotool gives the input. Skipped where Xvfb or xdotool is missing.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/needs.h"
#include "support/temp_dir.h"
#include "x11/xvfb.h"

namespace sarvik::testing {

class EditorScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    SARVIK_NEEDS("xvfb", "xdotool");
    ASSERT_TRUE(server_.start("1280x800x24")) << "Xvfb did not start";
    const std::filesystem::path exe = dir_.path() / "editor";
    std::filesystem::copy_file(SARVIK_X11_TEST_CLIENT, exe);
    std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
    ASSERT_TRUE(client_.start({exe.string(), server_.display(), "0,0,1280,800,ffffff,Editor,Notes - Editor"}));
    ASSERT_EQ(client_.read_line(20000), "ready");
  }

  void xdotool(const std::string& args) {
    const std::string command = "DISPLAY=" + server_.display() + " xdotool " + args;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  TempDir dir_;
  Xvfb server_;
  Child client_;
};

}  // namespace sarvik::testing
