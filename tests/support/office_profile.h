#pragma once
// A LibreOffice user profile that opens no "Tip of the Day" dialog: on a
// busy machine the dialog comes up after the document's window and takes
// the keys meant for the document.

#include <filesystem>
#include <fstream>

namespace sarvik::testing {

// `user` is the profile's user folder: {UserInstallation}/user, or
// $HOME/.config/libreoffice/4/user.
inline bool write_office_profile_without_tips(const std::filesystem::path& user) {
  std::error_code ec;
  std::filesystem::create_directories(user, ec);
  std::ofstream out(user / "registrymodifications.xcu");
  out << R"(<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema">
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="ShowTipOfTheDay" oor:op="fuse"><value>false</value></prop></item>
</oor:items>
)";
  return bool(out.flush());
}

}  // namespace sarvik::testing
