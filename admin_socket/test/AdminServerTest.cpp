#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "AdminClient.h"
#include "AdminServer.h"
#include "JsonText.h"
#include "JsonWriter.h"
#include "TempDir.h"

namespace admin_socket {
namespace {

constexpr char kPath[] = "/run/test/admin";

// A server under a temporary BRIMOR_ROOT whose handler echoes the request and counts the calls.
class AdminServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("BRIMOR_ROOT", root_.Path().c_str(), 1);
    root_.MakeDir("run/test");
    server_ = std::make_unique<AdminServer>(kPath, "TestAdmin", [this](const AdminServer::Request& request) {
      ++calls_;
      if (request.name != "echo") return AdminServer::ErrorAnswer("unknown request \"" + request.name + "\"");
      JsonWriter answer = JsonWriter::Object();
      answer.AddBool("ok", true);
      for (const auto& argument : request.arguments) answer.Add(argument.first, argument.second);
      return answer.Text();
    });
    ASSERT_TRUE(server_->Start());
  }
  void TearDown() override {
    server_.reset();
    unsetenv("BRIMOR_ROOT");
  }
  std::string SocketFile() const { return root_.Path() + kPath; }

  // A raw connection, to send what the client never would.
  int Connect() const {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = SocketFile();
    std::copy(path.begin(), path.end(), address.sun_path);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    return fd;
  }
  // Sends `text` and reads up to the next line break, or "" when the connection closes first.
  static std::string Exchange(int fd, const std::string& text) {
    if (!text.empty()) {
      EXPECT_EQ(send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
    }
    std::string line;
    char c;
    pollfd waiting{fd, POLLIN, 0};
    while (poll(&waiting, 1, 30000) == 1 && recv(fd, &c, 1, 0) == 1) {
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }

  test_support::TempDir root_;
  std::atomic<int> calls_{0};
  std::unique_ptr<AdminServer> server_;
};

TEST_F(AdminServerTest, AnswersEachRequestLineAndOnlyItsOwnerMayOpenTheSocket) {
  struct stat info {};
  ASSERT_EQ(stat(SocketFile().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  std::string error;
  const auto answer = AskAdmin(kPath, "echo", {{"fqn", "door.ab12"}, {"odd", "a\"b\n"}}, 30000, error);
  ASSERT_TRUE(answer) << error;
  EXPECT_TRUE(answer->ok);
  EXPECT_EQ(answer->Member("fqn"), "door.ab12");
  EXPECT_EQ(answer->Member("odd"), "a\"b\n");

  // Several requests on one connection, in order.
  const int fd = Connect();
  EXPECT_EQ(Exchange(fd, "{\"request\":\"echo\",\"n\":\"1\"}\n{\"request\":\"echo\",\"n\":\"2\"}\n"),
            "{\"ok\":true,\"n\":\"1\"}");
  EXPECT_EQ(Exchange(fd, ""), "{\"ok\":true,\"n\":\"2\"}");
  close(fd);
}

TEST_F(AdminServerTest, BadRequestsGetAnErrorAndNeverReachTheHandler) {
  struct Case {
    const char* request;
    const char* answer;
  };
  const Case cases[] = {
      {"{\"request\":\"echo\"",
       "{\"ok\":false,\"error\":\"malformed request: the text ends inside an object at offset 17\"}"},
      {"not json",
       "{\"ok\":false,\"error\":\"malformed request: a bare word; text values need double quotes at offset "
       "0\"}"},
      {"{\"request\":1}", "{\"ok\":false,\"error\":\"malformed request: \\\"request\\\" is no string\"}"},
      {"{\"fqn\":\"x\"}", "{\"ok\":false,\"error\":\"malformed request: \\\"request\\\" is missing\"}"},
      {"{\"request\":\"echo\",\"x\":{}}",
       "{\"ok\":false,\"error\":\"malformed request: \\\"x\\\" is no string\"}"},
  };
  const int fd = Connect();
  for (const Case& c : cases) {
    EXPECT_EQ(Exchange(fd, std::string(c.request) + "\n"), c.answer) << c.request;
  }
  EXPECT_EQ(calls_, 0);
  // The connection survives bad requests; an unknown request is the handler's to refuse.
  EXPECT_EQ(Exchange(fd, "{\"request\":\"shutdown\"}\n"),
            "{\"ok\":false,\"error\":\"unknown request \\\"shutdown\\\"\"}");
  EXPECT_EQ(calls_, 1);
  close(fd);
}

// Bytes that are not UTF-8: a raw request with them is refused by the server's strict reader; the client
// refuses to send them at all (shown as U+FFFD they would ask another question); an answer that carries
// stored bytes of that kind comes back as UTF-8.
TEST_F(AdminServerTest, BytesThatAreNotUtf8NeverReachTheHandlerAndNeverLeaveInAnAnswer) {
  const int fd = Connect();
  const std::string answer = Exchange(fd, "{\"request\":\"echo\",\"x\":\"a\xff\"}\n");
  EXPECT_EQ(answer.rfind("{\"ok\":false,\"error\":\"malformed request: ", 0), 0u) << answer;
  close(fd);
  EXPECT_EQ(calls_, 0);

  std::string error;
  EXPECT_FALSE(AskAdmin(kPath, "echo", {{"fqn", "door\xfe.ab12"}}, 30000, error));
  EXPECT_NE(error.find("not UTF-8"), std::string::npos) << error;
  EXPECT_EQ(calls_, 0);

  EXPECT_EQ(JsonQuote("a\xff"
                      "b\xc3\xbc"),
            "\"a\xEF\xBF\xBD"
            "b\xc3\xbc\"");
}

TEST_F(AdminServerTest, AnOversizedRequestClosesTheConnectionAndTheServerGoesOn) {
  const int fd = Connect();
  const std::string huge(AdminServer::kMaxRequestBytes + 8192, 'x');
  send(fd, huge.data(), huge.size(), MSG_NOSIGNAL);
  EXPECT_EQ(Exchange(fd, ""), "{\"ok\":false,\"error\":\"request too large\"}");
  EXPECT_EQ(Exchange(fd, ""), "");  // closed
  close(fd);
  EXPECT_EQ(calls_, 0);
  std::string error;
  EXPECT_TRUE(AskAdmin(kPath, "echo", {}, 30000, error)) << error;
}

TEST_F(AdminServerTest, APeerThatIsNeitherRootNorTheDaemonsUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  // Opened up so that the credential check, not the file mode, is what refuses.
  ASSERT_EQ(chmod(SocketFile().c_str(), 0666), 0);
  ASSERT_EQ(chmod(root_.Path().c_str(), 0755), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(60000) != 0 || setuid(60000) != 0) _exit(10);
    std::string error;
    const auto answer = AskAdmin(kPath, "echo", {}, 30000, error);
    if (!answer) _exit(11);
    _exit(answer->line == "{\"ok\":false,\"error\":\"permission denied\"}" ? 0 : 12);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(calls_, 0);
}

TEST_F(AdminServerTest, StopEndsTheWaitOfAConnectedIdleClient) {
  const int fd = Connect();
  std::string error;
  // The first connection is served; the server waits for its next request when stopped.
  EXPECT_EQ(Exchange(fd, "{\"request\":\"echo\"}\n"), "{\"ok\":true}");
  server_->Stop();
  EXPECT_EQ(Exchange(fd, ""), "");
  close(fd);
}

// An operator is answered while other connections hold half a request, send nothing, or do not read.
TEST_F(AdminServerTest, IdleAndSlowConnectionsDoNotKeepAnOperatorWaiting) {
  const int half = Connect();
  ASSERT_EQ(send(half, "{\"request\":\"ec", 14, MSG_NOSIGNAL), 14);
  const int silent = Connect();
  const int deaf = Connect();  // asks many times and never reads an answer
  std::string requests;
  for (int i = 0; i < 2000; ++i)
    requests += "{\"request\":\"echo\",\"padding\":\"" + std::string(100, 'p') + "\"}\n";
  send(deaf, requests.data(), requests.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  const int operatorFd = Connect();
  EXPECT_EQ(Exchange(operatorFd, "{\"request\":\"echo\",\"a\":\"b\"}\n"), "{\"ok\":true,\"a\":\"b\"}");
  std::string error;
  const auto answer = AskAdmin(kPath, "echo", {{"n", "3"}}, 30000, error);
  ASSERT_TRUE(answer) << error;
  EXPECT_EQ(answer->Member("n"), "3");
  for (const int fd : {half, silent, deaf, operatorFd}) close(fd);
}

TEST(AdminServerIdle, AConnectionSilentForTheIdleTimeOutIsClosed) {
  test_support::TempDir root;
  setenv("BRIMOR_ROOT", root.Path().c_str(), 1);
  root.MakeDir("run/test");
  AdminServer server(
      kPath, "IdleAdmin", [](const AdminServer::Request&) { return AdminServer::TextAnswer("x"); }, 200);
  ASSERT_TRUE(server.Start());
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = root.Path() + kPath;
  std::copy(path.begin(), path.end(), address.sun_path);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(send(fd, "{\"req", 6, MSG_NOSIGNAL), 6);
  // The server ends the connection by itself: the end of the stream arrives long before this wait ends.
  pollfd waiting{fd, POLLIN, 0};
  ASSERT_EQ(poll(&waiting, 1, 30000), 1);
  char c;
  EXPECT_EQ(recv(fd, &c, 1, 0), 0);
  close(fd);
  server.Stop();
  unsetenv("BRIMOR_ROOT");
}

}  // namespace
}  // namespace admin_socket
