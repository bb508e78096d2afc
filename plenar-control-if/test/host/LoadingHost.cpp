// A control program for the loading tests: initialises its logging with the context "HSTX", then loads
// the control library with dlopen and, given a probe plug-in, asks the daemon for a reload through it.
//
//   LoadingHost <library> <probe or -> <now|lazy>
//
// Exit status 0 after the reload, 3 when loading fails (dlerror's text on standard output), 2 on usage.
#include <cstdio>
#include <cstring>
#include <dlfcn.h>

#include "DOZLogging.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <library> <probe or -> <now|lazy>\n", argv[0]);
    return 2;
  }
  doz_logging::DOZLogging::InitLogging("HSTX", doz_logging::kVerbose);
  const int mode = std::strcmp(argv[3], "lazy") == 0 ? RTLD_LAZY : RTLD_NOW;
  void* library = dlopen(argv[1], mode);
  if (library == nullptr) {
    std::printf("dlopen failed: %s\n", dlerror());
    return 3;
  }
  std::printf("library loaded\n");
  if (std::strcmp(argv[2], "-") != 0) {
    void* probe = dlopen(argv[2], RTLD_NOW);
    if (probe == nullptr) {
      std::printf("dlopen failed: %s\n", dlerror());
      return 3;
    }
    using Reload = int (*)();
    const auto reload = reinterpret_cast<Reload>(dlsym(probe, "PlenarControlProbeReload"));
    if (reload == nullptr) {
      std::printf("dlsym failed: %s\n", dlerror());
      return 3;
    }
    std::printf("reload result %d\n", reload());
    dlclose(probe);
  }
  dlclose(library);
  return 0;
}
