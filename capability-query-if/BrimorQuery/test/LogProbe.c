/* The library's logging as a program without a back end of its own meets it, in C: warnings and errors
 * on standard error by default, to the handler once one is set, nothing at BRIMOR_LOG_NONE. Exit status 0
 * when all holds; each failed check is printed. Run with BRIMOR_ROOT set to an empty directory. */
#include <brimor/query.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static int failures = 0;
static int handled = 0;
static char last[512];

static void check(int holds, const char* what) {
  if (!holds) {
    printf("FAIL: %s\n", what);
    ++failures;
  }
}

static void take(int severity, const char* message, void* user) {
  check(user == &handled, "the handler gets the pointer it was set with");
  check(severity == BRIMOR_LOG_ERROR, "a failed connection is logged as an error");
  ++handled;
  snprintf(last, sizeof last, "%s", message);
}

/* Asks once where nobody listens; returns what went to standard error meanwhile. */
static void ask_nowhere(char* written, size_t size) {
  int pipes[2];
  int saved = dup(2);
  brimor_query* query = NULL;
  ssize_t length;
  if (pipe(pipes) != 0 || saved < 0) {
    check(0, "pipe");
    return;
  }
  fflush(stderr);
  dup2(pipes[1], 2);
  check(brimor_open_socket("/nobody/listens/here", &query) == BRIMOR_OK, "open");
  check(brimor_is_allowed(query, "a.example", "mqtt", "bus", "t", "publish") == BRIMOR_E_CANNOT_CONNECT,
        "no daemon: BRIMOR_E_CANNOT_CONNECT");
  brimor_close(query);
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  close(pipes[1]);
  length = read(pipes[0], written, size - 1);
  written[length > 0 ? length : 0] = '\0';
  close(pipes[0]);
}

int main(void) {
  char written[4096];

  ask_nowhere(written, sizeof written);
  check(strstr(written, "brimor: error: HandleRequest: Cannot connect to the capability query socket\n") !=
            NULL,
        "by default the error goes to standard error");
  check(strstr(written, "info") == NULL && strstr(written, "debug") == NULL,
        "nothing below warning by default");

  brimor_set_log_handler(take, &handled);
  ask_nowhere(written, sizeof written);
  check(written[0] == '\0', "with a handler nothing goes to standard error");
  check(handled == 2, "the handler gets the connector's record and the client's");
  check(strcmp(last, "HandleRequest: Cannot connect to the capability query socket") == 0,
        "the handler gets the message without a prefix or line end");

  brimor_set_log_level(BRIMOR_LOG_NONE);
  ask_nowhere(written, sizeof written);
  check(handled == 2 && written[0] == '\0', "BRIMOR_LOG_NONE silences the library");

  brimor_set_log_level(BRIMOR_LOG_WARNING);
  brimor_set_log_handler(NULL, NULL);
  ask_nowhere(written, sizeof written);
  check(strstr(written, "brimor: error: ") != NULL, "without a handler standard error again");

  printf("%s\n", failures == 0 ? "log probe: all checks held" : "log probe: failed");
  return failures == 0 ? 0 : 1;
}
