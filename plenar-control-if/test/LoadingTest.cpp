// How the control library binds to its host's logging: a host that exports the logging back end gets the
// library's log lines through its own already initialised facade; a host that does not still loads the
// library, whose warnings and errors then go to standard error; all bindings are made at load time.
#include <cstring>
#include <elf.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

#include "FakeQueryDaemon.h"
#include "RunProgram.h"
#include "TempDir.h"

namespace plenar_control_if {
namespace {

using query_client_test::FakeQueryDaemon;
using query_client_test::ProgramResult;
using query_client_test::RunProgram;

const std::string kLibrary = std::string(BRIMOR_LIB_DIR) + "/libPlenarControlIfShared.so";

// The lines of `text` that contain every one of `parts`.
std::size_t LinesWith(const std::string& text, const std::vector<std::string>& parts) {
  std::size_t count = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    bool all = true;
    for (const std::string& part : parts) {
      all = all && line.find(part) != std::string::npos;
    }
    count += all ? 1 : 0;
    start = end + 1;
  }
  return count;
}

// The dynamic-section entries of a 64-bit ELF file of this machine's byte order; empty if it is none.
std::vector<Elf64_Dyn> DynamicEntries(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Elf64_Ehdr header;
  if (image.size() < sizeof(header)) return {};
  std::memcpy(&header, image.data(), sizeof(header));
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) return {};
  std::vector<Elf64_Dyn> entries;
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment;
    const std::size_t at = header.e_phoff + i * static_cast<std::size_t>(header.e_phentsize);
    if (at + sizeof(segment) > image.size()) return {};
    std::memcpy(&segment, image.data() + at, sizeof(segment));
    if (segment.p_type != PT_DYNAMIC) continue;
    for (std::size_t off = segment.p_offset; off + sizeof(Elf64_Dyn) <= segment.p_offset + segment.p_filesz &&
                                             off + sizeof(Elf64_Dyn) <= image.size();
         off += sizeof(Elf64_Dyn)) {
      Elf64_Dyn entry;
      std::memcpy(&entry, image.data() + off, sizeof(entry));
      if (entry.d_tag == DT_NULL) break;
      entries.push_back(entry);
    }
  }
  return entries;
}

class LoadingTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("BRIMOR_ROOT", root_.Path().c_str(), 1); }
  void TearDown() override { unsetenv("BRIMOR_ROOT"); }

  ProgramResult RunHost(const char* host, const std::string& probe, const char* mode) {
    return RunProgram({host, kLibrary, probe, mode}, {"BRIMOR_ROOT=" + root_.Path(), "BRIMOR_LOG_LEVEL="});
  }

  test_support::TempDir root_;
};

TEST_F(LoadingTest, HostExportingTheBackEndLoadsTheLibraryAndLogsWithItsOwnContext) {
  FakeQueryDaemon daemon;
  const ProgramResult result = RunHost(EXPORTING_HOST, PROBE_LIBRARY, "now");
  ASSERT_EQ(0, result.status) << result.out << result.err;
  EXPECT_NE(std::string::npos, result.out.find("library loaded\nreload result 1\n")) << result.out;
  EXPECT_EQ(1u, daemon.Received().size());
  // Messages of the library reach the host's facade, which was initialised with "HSTX"; a copy of the
  // facade of the library's own would have no logger and drop them.
  EXPECT_EQ(1u,
            LinesWith(result.err, {" HSTX ", "verbose", "PlenarControl: Reload Local Manifests triggered"}))
      << result.err;
  EXPECT_EQ(1u,
            LinesWith(result.err, {" HSTX ", "info",
                                   "CapabilityQueryConfig: Reading configuration file from " + root_.Path()}))
      << result.err;
}

TEST_F(LoadingTest, HostThatDoesNotExportTheBackEndLoadsTheLibraryWhichWritesItsErrorsToStandardError) {
  // The back end is linked into this host but not exported: the library takes the query client library's.
  // No daemon listens, so the reload fails with an error, and nothing below warning is written.
  for (const char* mode : {"now", "lazy"}) {
    SCOPED_TRACE(mode);
    const ProgramResult result = RunHost(PLAIN_HOST, PROBE_LIBRARY, mode);
    ASSERT_EQ(0, result.status) << result.out << result.err;
    EXPECT_NE(std::string::npos, result.out.find("library loaded\nreload result -1\n")) << result.out;
    EXPECT_EQ(1u,
              LinesWith(result.err, {"error: HandleRequest: Cannot connect to the capability query socket"}))
        << result.err;
    EXPECT_EQ(0u, LinesWith(result.err, {" HSTX "})) << result.err;
    EXPECT_EQ(0u, LinesWith(result.err, {"Reload Local Manifests triggered"})) << result.err;
  }
}

TEST(LibraryLinkage, BindingsAreMadeAtLoadTimeAndExportedCallsStayInterposable) {
  for (const std::string& library : {kLibrary, std::string(BRIMOR_LIB_DIR) + "/libQueryClientShared.so"}) {
    SCOPED_TRACE(library);
    const std::vector<Elf64_Dyn> entries = DynamicEntries(library);
    ASSERT_FALSE(entries.empty());
    bool bindNow = false;
    bool symbolic = false;
    for (const Elf64_Dyn& entry : entries) {
      bindNow = bindNow || entry.d_tag == DT_BIND_NOW ||
                (entry.d_tag == DT_FLAGS && (entry.d_un.d_val & DF_BIND_NOW)) ||
                (entry.d_tag == DT_FLAGS_1 && (entry.d_un.d_val & DF_1_NOW));
      symbolic = symbolic || entry.d_tag == DT_SYMBOLIC ||
                 (entry.d_tag == DT_FLAGS && (entry.d_un.d_val & DF_SYMBOLIC));
    }
    EXPECT_TRUE(bindNow);
    EXPECT_FALSE(symbolic);
  }
}

}  // namespace
}  // namespace plenar_control_if
