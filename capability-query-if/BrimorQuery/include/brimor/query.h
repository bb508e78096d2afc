/* The brimor query client for applications: asks the manifest daemon (plenar) whether an application may
 * do something, and tells when the policy changed.
 *
 *   #include <brimor/query.h>         compile and link with: pkg-config --cflags --libs brimor-query
 *
 * Return values. A function returning int gives 0 (BRIMOR_OK) or a positive answer when the daemon
 * answered, and a negative BRIMOR_E_* code when it did not; brimor_strerror() names each code. A yes/no
 * question gives 1 (yes) or 0 (no). The daemon answers "no" to a question it finds invalid (an empty or
 * malformed field); only a question that cannot be sent at all is an error here, such as one with text
 * that is not UTF-8, which the protocol cannot carry (BRIMOR_E_INVALID_ARGUMENT).
 *
 * Connections. brimor_open() connects nothing: the first call that needs the daemon connects, and a
 * connection that failed is replaced by the next call. The daemon's socket is the one named in the client
 * configuration file "/var/run/doz/config/capability-query-if/capability-query.ini" (key
 * "capability-query-socket-name", default "PlnrCapabilityQueryIf"), as for the control library, in
 * "/var/run/adaptive/doz/vorsk-qelt/plenar/". When the environment variable
 * BRIMOR_ROOT is set and not empty, every such path is taken below it.
 *
 * Blocking. A question blocks until its answer arrives or the handle's time-out (default
 * BRIMOR_DEFAULT_TIMEOUT_MS, brimor_set_timeout) passes without the daemon sending anything; then it
 * fails with BRIMOR_E_CONNECTION_LOST.
 *
 * Threads. A handle may be used from several threads; its calls are serialised (one question at a time).
 * Separate handles are independent: open one per thread to ask in parallel. The log settings are
 * process-wide and may be changed at any time.
 *
 * Logging. Warnings and errors of the library go to standard error as "<context>: <severity>: <message>"
 * (the context is "brimor"); brimor_set_log_level() changes the threshold (BRIMOR_LOG_NONE: silent) and
 * brimor_set_log_handler() hands the records to the host's logger instead.
 */
#ifndef BRIMOR_QUERY_H
#define BRIMOR_QUERY_H

#include <stddef.h>

#if defined(__GNUC__)
#define BRIMOR_QUERY_EXPORT __attribute__((visibility("default")))
#else
#define BRIMOR_QUERY_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define BRIMOR_OK 0
#define BRIMOR_E_INVALID_ARGUMENT (-1) /* a null pointer, a port above 65535, a time-out below 1 */
#define BRIMOR_E_CANNOT_CONNECT (-2)   /* no daemon listening, socket missing, permission denied */
#define BRIMOR_E_CONNECTION_LOST (-3)  /* the connection ended or timed out before the whole answer */
#define BRIMOR_E_BAD_ANSWER (-4)       /* the daemon sent something that is not the answer */
#define BRIMOR_E_TOO_LARGE (-5)        /* the question's fields exceed 65535 bytes together */
#define BRIMOR_E_INVALID_QUESTION (-6) /* a listing the daemon refused as invalid */
#define BRIMOR_E_TOO_MANY (-7)         /* a listing with more rows than one answer carries */
#define BRIMOR_E_NO_MEMORY (-8)

#define BRIMOR_DEFAULT_TIMEOUT_MS 5000

/* Security levels of a service; BRIMOR_LEVEL_UNKNOWN when no single level is known. */
#define BRIMOR_LEVEL_UNKNOWN (-1)
#define BRIMOR_LEVEL_NONE 0
#define BRIMOR_LEVEL_AUTHENTIC 1
#define BRIMOR_LEVEL_CONFIDENTIAL 2

/* Wildcards of a server capability filter. */
#define BRIMOR_ANY_PORT 0xFFFFu
#define BRIMOR_ANY_LEVEL 8

/* Log severities; a record is passed on when its severity is at most the threshold. */
#define BRIMOR_LOG_NONE 0
#define BRIMOR_LOG_FATAL 1
#define BRIMOR_LOG_ERROR 2
#define BRIMOR_LOG_WARNING 3
#define BRIMOR_LOG_INFO 4
#define BRIMOR_LOG_DEBUG 5

typedef struct brimor_query brimor_query;

/* A client capability: may `domain` do `action` on `resource` of `service` over `protocol`. As a filter
 * an empty or null member matches anything. In a listing `domain` is the application's FQN and `action`
 * the granted actions in the daemon's form, each between commas (",publish,subscribe,"). */
typedef struct brimor_client_capability {
  const char* domain;
  const char* protocol;
  const char* service;
  const char* resource;
  const char* action;
} brimor_client_capability;

/* A server capability: `domain` offers `service` over `protocol` on `port` at `security_level`. As a
 * filter an empty or null text, BRIMOR_ANY_PORT and BRIMOR_ANY_LEVEL match anything. */
typedef struct brimor_server_capability {
  const char* domain;
  const char* protocol;
  const char* service;
  unsigned int port;
  int security_level;
} brimor_server_capability;

/* The text of a return code: "ok", "answer: yes" for 1, or what a negative code means. Never null. */
BRIMOR_QUERY_EXPORT const char* brimor_strerror(int code);

/* Makes a handle for the daemon's socket of the client configuration. BRIMOR_OK and *query set, or
 * BRIMOR_E_INVALID_ARGUMENT / BRIMOR_E_NO_MEMORY. */
BRIMOR_QUERY_EXPORT int brimor_open(brimor_query** query);
/* The same for the socket at `socket_path` (BRIMOR_ROOT applies to it as well). */
BRIMOR_QUERY_EXPORT int brimor_open_socket(const char* socket_path, brimor_query** query);
/* Closes the connection and frees the handle. A null handle is ignored. */
BRIMOR_QUERY_EXPORT void brimor_close(brimor_query* query);
/* How long a question waits for the daemon to send something, in milliseconds (at least 1). Closes the
 * current connection; the next call connects with the new time-out. */
BRIMOR_QUERY_EXPORT int brimor_set_timeout(brimor_query* query, int timeout_ms);

/* Is `action` on `resource` of `service` over `protocol` allowed for `domain` (a domain name, an
 * application's FQN or an IPv6 address)? 1 allowed, 0 not, or a negative code. */
BRIMOR_QUERY_EXPORT int brimor_is_allowed(brimor_query* query, const char* domain, const char* protocol,
                                          const char* service, const char* resource, const char* action);
/* May `domain` offer `service` over `protocol` on `port` (0: any port)? 1, 0 or a negative code. */
BRIMOR_QUERY_EXPORT int brimor_may_offer(brimor_query* query, const char* domain, const char* protocol,
                                         const char* service, unsigned int port);
/* The security level of `service` over `protocol` on `port` offered by `domain`: BRIMOR_OK with *level one
 * of the BRIMOR_LEVEL_* values, or a negative code. */
BRIMOR_QUERY_EXPORT int brimor_security_level(brimor_query* query, const char* domain, const char* protocol,
                                              const char* service, unsigned int port, int* level);

/* The client capabilities matching `filter` (null: all). BRIMOR_OK with *list and *count (a null list and
 * 0 when none matches), or a negative code. Free the list with brimor_free(); its strings live in it. */
BRIMOR_QUERY_EXPORT int brimor_client_capabilities(brimor_query* query,
                                                   const brimor_client_capability* filter,
                                                   brimor_client_capability** list, size_t* count);
/* The same for server capabilities. */
BRIMOR_QUERY_EXPORT int brimor_server_capabilities(brimor_query* query,
                                                   const brimor_server_capability* filter,
                                                   brimor_server_capability** list, size_t* count);
/* Frees a list of the two calls above. A null pointer is ignored. */
BRIMOR_QUERY_EXPORT void brimor_free(void* list);

/* Change notifications. The daemon sends one on the handle's connection whenever the policy changed; an
 * application asks again (or drops what it cached) when one arrives.
 *
 * brimor_fd() connects if needed and returns the connection's descriptor for poll() or an event loop
 * (readable: a notification or the end of the connection arrived), or a negative code. The descriptor
 * changes when a connection is replaced: take it again after any call returned a negative code. Never
 * read from it or close it.
 * brimor_take_changes() never blocks: it returns how many notifications arrived since the last call,
 * including those that came while a question was answered (so call it after questions too, not only when
 * the descriptor is readable), or a negative code when the connection ended; notifications sent while no
 * connection was open are lost, so after a negative code ask again whatever you rely on.
 * brimor_wait_change() waits up to `timeout_ms` (-1: without limit) for one notification: 1 when one came,
 * 0 when none did, or a negative code. */
BRIMOR_QUERY_EXPORT int brimor_fd(brimor_query* query);
BRIMOR_QUERY_EXPORT int brimor_take_changes(brimor_query* query);
BRIMOR_QUERY_EXPORT int brimor_wait_change(brimor_query* query, int timeout_ms);

/* Log records from now on go to `handler` (null: to standard error again), with `user` passed through.
 * The handler may be called from any thread that uses the library, one record at a time; it must not call
 * the library. */
typedef void (*brimor_log_handler)(int severity, const char* message, void* user);
BRIMOR_QUERY_EXPORT void brimor_set_log_handler(brimor_log_handler handler, void* user);
/* Records of a severity above `threshold` are dropped (BRIMOR_LOG_NONE: all); BRIMOR_LOG_WARNING until
 * changed. */
BRIMOR_QUERY_EXPORT void brimor_set_log_level(int threshold);

#ifdef __cplusplus
}
#endif

#endif
