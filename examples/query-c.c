/* Asks the manifest daemon one question, waits for the policy to change, and asks again.
 *
 *   query-c <domain> <protocol> <service> <resource> <action> [seconds to wait, default 60]
 *
 * Build: cc query-c.c $(pkg-config --cflags --libs brimor-query) -o query-c
 * Prints "allowed" or "denied" for each answer; exit status 0 after the second answer, 1 when the daemon
 * could not be asked, 2 when no change came in time. */
#include <brimor/query.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>

static int ask(brimor_query* query, char** argv) {
  const int answer = brimor_is_allowed(query, argv[1], argv[2], argv[3], argv[4], argv[5]);
  if (answer < 0) {
    fprintf(stderr, "query-c: %s\n", brimor_strerror(answer));
    return answer;
  }
  printf("%s\n", answer == 1 ? "allowed" : "denied");
  fflush(stdout);
  return answer;
}

int main(int argc, char** argv) {
  brimor_query* query = NULL;
  const int seconds = argc > 6 ? atoi(argv[6]) : 60;
  int result;
  if (argc < 6) {
    fprintf(stderr, "usage: %s <domain> <protocol> <service> <resource> <action> [seconds]\n", argv[0]);
    return 1;
  }
  result = brimor_open(&query);
  if (result != BRIMOR_OK) {
    fprintf(stderr, "query-c: %s\n", brimor_strerror(result));
    return 1;
  }
  if (ask(query, argv) < 0) {
    brimor_close(query);
    return 1;
  }
  /* An event loop would watch this descriptor with the others it serves. */
  for (;;) {
    struct pollfd entry;
    int changes = brimor_take_changes(query);
    if (changes > 0) {
      break;
    }
    entry.fd = brimor_fd(query);
    entry.events = POLLIN;
    entry.revents = 0;
    if (entry.fd < 0 || changes < 0) {
      fprintf(stderr, "query-c: %s\n", brimor_strerror(entry.fd < 0 ? entry.fd : changes));
      brimor_close(query);
      return 1;
    }
    if (poll(&entry, 1, seconds * 1000) == 0) {
      fprintf(stderr, "query-c: no change within %d seconds\n", seconds);
      brimor_close(query);
      return 2;
    }
  }
  result = ask(query, argv) < 0 ? 1 : 0;
  brimor_close(query);
  return result;
}
