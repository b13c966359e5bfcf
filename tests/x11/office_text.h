#pragma once
// What a LibreOffice document holds, read over the office's UNO pipe rather
// than through its window: a test that types into the document checks that
// the office received the keys before it judges what the recorder made of
// them, and reading the text sends the office no key of its own.

#include <sys/wait.h>

#include <cstdio>
#include <optional>
#include <string>

namespace sarvik::testing {

// The argument that makes a starting office listen on the pipe `name`.
inline std::string office_accept_argument(const std::string& name) { return "--accept=pipe,name=" + name + ";urp;"; }

// The text of the office's first text document; absent while the office is
// not listening yet or shows no text document.
inline std::optional<std::string> office_document_text(const std::string& name) {
  const std::string command = std::string("/usr/bin/python3 ") + SARVIK_OFFICE_TEXT + " '" + name + "' 2>/dev/null";
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  const int status = ::pclose(p);
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

}  // namespace sarvik::testing
