#include <cstdio>
#include <cstring>

#include "core/guard.h"

int main(int argc, char** argv) {
  sarvik::install_panic_hook();
  sarvik::set_thread_name("main");
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("sarvik %s\n", SARVIK_VERSION);
      return 0;
    }
  }
  std::printf("sarvik %s: the application shell is not part of this build yet; try --version\n", SARVIK_VERSION);
  return 0;
}
