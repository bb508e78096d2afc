// The C interface of <brimor/query.h> over the query client. Nothing here may throw into C: allocation
// failures become BRIMOR_E_NO_MEMORY.
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "CapabilityQueryConfig.h"
#include "DOZDefaultBackend.h"
#include "QueryClientStatus.h"
#include "QueryHandle.h"
#include "Utf8Text.h"
#include "brimor/query.h"

// The opaque type behind the C handle: it owns one QueryHandle, whose client starts with
// BRIMOR_DEFAULT_TIMEOUT_MS until brimor_set_timeout replaces it.
struct brimor_query {
  explicit brimor_query(const std::string& socketPath) : handle(socketPath, BRIMOR_DEFAULT_TIMEOUT_MS) {}
  brimor_query_lib::QueryHandle handle;
};

namespace {

using namespace capability_query_if;

// brimor_open prefixes this directory to the configured socket name; it ends in a slash, so plain
// concatenation joins the two.
const char* const kDaemonRunDirectory = "/var/run/adaptive/doz/vorsk-qelt/plenar/";

// Maps a query-client status to a C code. Only the four listed statuses have their own codes; any
// other, kQueryTimedOut included, becomes BRIMOR_E_BAD_ANSWER, so callers that treat a time-out
// apart must test for it before calling this.
int FromStatus(int32_t status) {
  switch (status) {
    case kQueryOk:
      return BRIMOR_OK;
    case kQueryCannotConnect:
      return BRIMOR_E_CANNOT_CONNECT;
    case kQueryExchangeFailed:
      return BRIMOR_E_CONNECTION_LOST;
    case kQueryNotFramed:
      return BRIMOR_E_TOO_LARGE;
    default:
      return BRIMOR_E_BAD_ANSWER;
  }
}

// Found and not found are both success, so an empty match is BRIMOR_OK with no rows; any other
// verdict, including the kInvalidCapabilityRequest the callers start from, becomes
// BRIMOR_E_INVALID_QUESTION.
int FromListingStatus(ECapabilityQueryStatus status) {
  switch (status) {
    case kCapabilitiesFound:
    case kNoCapabilitiesFound:
      return BRIMOR_OK;
    case kTooManyCapabilities:
      return BRIMOR_E_TOO_MANY;
    default:
      return BRIMOR_E_INVALID_QUESTION;
  }
}

// Every text present and UTF-8.
bool Texts(std::initializer_list<const char*> texts) {
  for (const char* text : texts) {
    // An empty string is present and valid, so it passes; only a null pointer or invalid bytes
    // fail.
    if (text == nullptr || !utf8_text::IsUtf8(text)) {
      return false;
    }
  }
  return true;
}

// A filter's texts may be null (anything).
bool FilterTexts(std::initializer_list<const char*> texts) {
  for (const char* text : texts) {
    if (text != nullptr && !utf8_text::IsUtf8(text)) {
      return false;
    }
  }
  return true;
}

// Turns a null filter field into an empty string, the form the query client gets for an unset
// field.
std::string Text(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

// One allocation holding `rows` structures followed by the bytes of their strings, so that one free()
// releases a list.
class ListBuilder {
 public:
  // rowsBytes_ is declared before block_, so it is already computed when block_'s malloc uses it.
  // Strings start at offset rowsBytes_: with 2 rows of 40 bytes and 12 text bytes, malloc gets 80
  // + 12 + 1 = 93 bytes and the first string lands at offset 80. A failed malloc leaves block_
  // null, which Ok reports.
  ListBuilder(std::size_t rowBytes, std::size_t rows, std::size_t textBytes)
      : rowsBytes_(rowBytes * rows), block_(static_cast<char*>(std::malloc(rowsBytes_ + textBytes + 1))) {
    next_ = rowsBytes_;
  }
  bool Ok() const { return block_ != nullptr; }
  void* Rows() const { return block_; }
  // Copies the text with its terminator and advances the cursor without any bounds check, so the
  // constructor's textBytes must count every added string plus one byte each, and Ok must have
  // been checked.
  const char* Add(const std::string& text) {
    char* at = block_ + next_;
    std::memcpy(at, text.c_str(), text.size() + 1);
    next_ += text.size() + 1;
    return at;
  }

 private:
  std::size_t rowsBytes_;
  char* block_;
  std::size_t next_ = 0;
};

// On an empty listing nothing is allocated and the outputs stay null and 0; on allocation failure
// they stay so too, since they are set only at the end.
int ClientList(const std::vector<ClientCapability>& rows, brimor_client_capability** list, size_t* count) {
  *list = nullptr;
  *count = 0;
  if (rows.empty()) {
    return BRIMOR_OK;
  }
  std::size_t textBytes = 0;
  for (const ClientCapability& row : rows) {
    // Five strings per row, so five terminators: domain "a.example", protocol "mqtt" and three
    // empty fields count 9 + 4 + 5 = 18 bytes.
    textBytes += row.domain.size() + row.protocol.size() + row.service.size() + row.resource.size() +
                 row.action.size() + 5;
  }
  ListBuilder builder(sizeof(brimor_client_capability), rows.size(), textBytes);
  if (!builder.Ok()) {
    return BRIMOR_E_NO_MEMORY;
  }
  auto* out = static_cast<brimor_client_capability*>(builder.Rows());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Every pointer points into the same block, so the strings live exactly as long as the rows,
    // until brimor_free.
    out[i] = {builder.Add(rows[i].domain), builder.Add(rows[i].protocol), builder.Add(rows[i].service),
              builder.Add(rows[i].resource), builder.Add(rows[i].action)};
  }
  *list = out;
  *count = rows.size();
  return BRIMOR_OK;
}

// Same layout as ClientList, but only three fields are strings; port and security level are copied
// as values.
int ServerList(const std::vector<ServerCapability>& rows, brimor_server_capability** list, size_t* count) {
  *list = nullptr;
  *count = 0;
  if (rows.empty()) {
    return BRIMOR_OK;
  }
  std::size_t textBytes = 0;
  for (const ServerCapability& row : rows) {
    textBytes += row.domain.size() + row.protocol.size() + row.service.size() + 3;
  }
  ListBuilder builder(sizeof(brimor_server_capability), rows.size(), textBytes);
  if (!builder.Ok()) {
    return BRIMOR_E_NO_MEMORY;
  }
  auto* out = static_cast<brimor_server_capability*>(builder.Rows());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    out[i] = {builder.Add(rows[i].domain), builder.Add(rows[i].protocol), builder.Add(rows[i].service),
              rows[i].port, static_cast<int>(rows[i].securityLevel)};
  }
  *list = out;
  *count = rows.size();
  return BRIMOR_OK;
}

// Runs `call` under the handle's lock; a C++ exception (out of memory) becomes an error code.
template <typename Call>
int Locked(brimor_query* query, Call call) {
  if (query == nullptr) {
    return BRIMOR_E_INVALID_ARGUMENT;
  }
  try {
    // The lock spans the whole call, question and answer or a wait, so threads sharing a handle
    // never interleave exchanges; a long brimor_wait_change blocks every other call on that handle
    // meanwhile.
    std::lock_guard<std::mutex> lock(query->handle.Mutex());
    return call(query->handle.Client());
  } catch (const std::bad_alloc&) {
    return BRIMOR_E_NO_MEMORY;
  }
}

}  // namespace

extern "C" {

// Returns static texts, so the caller never frees them.
const char* brimor_strerror(int code) {
  switch (code) {
    case BRIMOR_OK:
      return "ok";
    case BRIMOR_E_INVALID_ARGUMENT:
      return "invalid argument";
    case BRIMOR_E_CANNOT_CONNECT:
      return "cannot connect to the manifest daemon";
    case BRIMOR_E_CONNECTION_LOST:
      return "the connection to the manifest daemon ended or timed out before its answer";
    case BRIMOR_E_BAD_ANSWER:
      return "the manifest daemon sent something other than the answer";
    case BRIMOR_E_TOO_LARGE:
      return "the question is too large to be sent";
    case BRIMOR_E_INVALID_QUESTION:
      return "the manifest daemon refused the question as invalid";
    case BRIMOR_E_TOO_MANY:
      return "more capabilities match than one answer carries";
    case BRIMOR_E_NO_MEMORY:
      return "out of memory";
    default:
      // Positive values are answers, not errors: brimor_is_allowed and brimor_may_offer return 1
      // for yes, which lands here.
      return code > 0 ? "answer: yes" : "unknown error";
  }
}

// *query is cleared before anything else so every failure leaves the caller a null handle, which
// brimor_close accepts.
int brimor_open(brimor_query** query) {
  if (query == nullptr) {
    return BRIMOR_E_INVALID_ARGUMENT;
  }
  *query = nullptr;
  try {
    const CapabilityQueryConfig config;
    // The joined path is a temporary living to the end of this full expression, so its c_str stays
    // valid through brimor_open_socket, whose brimor_query copies it into a std::string.
    return brimor_open_socket((kDaemonRunDirectory + config.GetCapabilityQuerySocketName()).c_str(), query);
  } catch (const std::bad_alloc&) {
    return BRIMOR_E_NO_MEMORY;
  }
}

int brimor_open_socket(const char* socket_path, brimor_query** query) {
  if (query == nullptr) {
    return BRIMOR_E_INVALID_ARGUMENT;
  }
  *query = nullptr;
  // Nothing connects here; an unreachable path shows only on the first question, as
  // BRIMOR_E_CANNOT_CONNECT.
  if (socket_path == nullptr || socket_path[0] == '\0') {
    return BRIMOR_E_INVALID_ARGUMENT;
  }
  *query = new (std::nothrow) brimor_query(socket_path);
  return *query != nullptr ? BRIMOR_OK : BRIMOR_E_NO_MEMORY;
}

// delete on null does nothing, so closing the null handle of a failed open is allowed.
void brimor_close(brimor_query* query) { delete query; }

int brimor_set_timeout(brimor_query* query, int timeout_ms) {
  if (timeout_ms < 1) {
    return BRIMOR_E_INVALID_ARGUMENT;
  }
  if (query == nullptr) {
    return BRIMOR_E_INVALID_ARGUMENT;
  }
  try {
    // The lock keeps the client from being replaced while another thread is using it.
    std::lock_guard<std::mutex> lock(query->handle.Mutex());
    query->handle.SetTimeout(timeout_ms);
    return BRIMOR_OK;
  } catch (const std::bad_alloc&) {
    return BRIMOR_E_NO_MEMORY;
  }
}

int brimor_is_allowed(brimor_query* query, const char* domain, const char* protocol, const char* service,
                      const char* resource, const char* action) {
  // Texts are checked before the handle, so a null or non-UTF-8 text is refused even with a valid
  // handle and without any exchange.
  if (!Texts({domain, protocol, service, resource, action})) {
    return BRIMOR_E_INVALID_ARGUMENT;
  }
  return Locked(query, [&](HandleRequest& client) {
    bool allowed = false;
    const int32_t status = client.IsActionAllowed({domain, protocol, service, resource, action}, allowed);
    return status == kQueryOk ? (allowed ? 1 : 0) : FromStatus(status);
  });
}

int brimor_may_offer(brimor_query* query, const char* domain, const char* protocol, const char* service,
                     unsigned int port) {
  // Ports above 0xFFFF are refused here, before the uint16_t cast below, which would otherwise
  // wrap 65536 to 0.
  if (!Texts({domain, protocol, service}) || port > 0xFFFFu) {
    return BRIMOR_E_INVALID_ARGUMENT;
  }
  return Locked(query, [&](HandleRequest& client) {
    bool allowed = false;
    const int32_t status =
        client.IsServiceOfferingAllowed({domain, protocol, service, static_cast<uint16_t>(port)}, allowed);
    return status == kQueryOk ? (allowed ? 1 : 0) : FromStatus(status);
  });
}

int brimor_security_level(brimor_query* query, const char* domain, const char* protocol, const char* service,
                          unsigned int port, int* level) {
  if (!Texts({domain, protocol, service}) || port > 0xFFFFu || level == nullptr) {
    return BRIMOR_E_INVALID_ARGUMENT;
  }
  return Locked(query, [&](HandleRequest& client) {
    SecurityLevel answer = kSecurityLevelUnknown;
    const int32_t status =
        client.GetSecurityLevel({domain, protocol, service, static_cast<uint16_t>(port)}, answer);
    // *level is written only on success, so a failed call leaves the caller's value as it was.
    if (status == kQueryOk) {
      *level = static_cast<int>(answer);
    }
    // On success FromStatus gives BRIMOR_OK, so the level reaches the caller only through *level,
    // never as the return value.
    return FromStatus(status);
  });
}

int brimor_client_capabilities(brimor_query* query, const brimor_client_capability* filter,
                               brimor_client_capability** list, size_t* count) {
  if (list == nullptr || count == nullptr) {
    return BRIMOR_E_INVALID_ARGUMENT;
  }
  *list = nullptr;
  *count = 0;
  if (filter != nullptr &&
      !FilterTexts({filter->domain, filter->protocol, filter->service, filter->resource, filter->action})) {
    return BRIMOR_E_INVALID_ARGUMENT;
  }
  return Locked(query, [&](HandleRequest& client) {
    ClientCapability wanted;
    // Without a filter, wanted stays default-constructed; null fields of a filter become empty
    // strings through Text.
    if (filter != nullptr) {
      wanted = {Text(filter->domain), Text(filter->protocol), Text(filter->service), Text(filter->resource),
                Text(filter->action)};
    }
    // verdict starts as an invalid request, so a verdict the client leaves unset reads as
    // BRIMOR_E_INVALID_QUESTION.
    ECapabilityQueryStatus verdict = kInvalidCapabilityRequest;
    std::vector<ClientCapability> rows;
    const int32_t status = client.GetClientCapabilities(wanted, verdict, rows);
    if (status != kQueryOk) {
      return FromStatus(status);
    }
    const int result = FromListingStatus(verdict);
    // Only a success verdict reaches ClientList, whose allocation may still fail with
    // BRIMOR_E_NO_MEMORY.
    return result == BRIMOR_OK ? ClientList(rows, list, count) : result;
  });
}

int brimor_server_capabilities(brimor_query* query, const brimor_server_capability* filter,
                               brimor_server_capability** list, size_t* count) {
  if (list == nullptr || count == nullptr) {
    return BRIMOR_E_INVALID_ARGUMENT;
  }
  *list = nullptr;
  *count = 0;
  if (filter != nullptr &&
      (filter->port > 0xFFFFu || !FilterTexts({filter->domain, filter->protocol, filter->service}))) {
    return BRIMOR_E_INVALID_ARGUMENT;
  }
  return Locked(query, [&](HandleRequest& client) {
    // Without a filter: empty texts, port 0xFFFF and kSecurityLevelAny.
    ServerCapability wanted{"", "", "", 0xFFFF, kSecurityLevelAny};
    if (filter != nullptr) {
      wanted = {Text(filter->domain), Text(filter->protocol), Text(filter->service),
                static_cast<uint16_t>(filter->port), static_cast<SecurityLevel>(filter->security_level)};
    }
    ECapabilityQueryStatus verdict = kInvalidCapabilityRequest;
    std::vector<ServerCapability> rows;
    const int32_t status = client.GetServerCapabilities(wanted, verdict, rows);
    if (status != kQueryOk) {
      return FromStatus(status);
    }
    const int result = FromListingStatus(verdict);
    return result == BRIMOR_OK ? ServerList(rows, list, count) : result;
  });
}

// One free releases rows and strings together, as ListBuilder put them in a single malloc block;
// std::free accepts the null list of an empty result.
void brimor_free(void* list) { std::free(list); }

int brimor_fd(brimor_query* query) {
  return Locked(query, [](HandleRequest& client) {
    const int32_t status = client.Connect();
    // The descriptor belongs to the current client, so after brimor_set_timeout replaces the
    // client it is no longer the handle's connection.
    return status == kQueryOk ? client.GetSocketHandle() : FromStatus(status);
  });
}

int brimor_take_changes(brimor_query* query) {
  return Locked(query, [](HandleRequest& client) {
    if (!client.IsConnected()) {
      // Nothing can have arrived on a connection that is not open; opening it here makes the next call
      // see what comes from now on.
      const int32_t status = client.Connect();
      return status == kQueryOk ? static_cast<int>(client.PendingCacheInvalidations()) : FromStatus(status);
    }
    int changes = 0;
    // Drains the queued notifications with zero-wait polls: three queued give kQueryOk three
    // times, then kQueryTimedOut, and 3 is returned. A failure midway returns its code and the
    // count so far is lost.
    while (true) {
      const int32_t status = client.WaitForCacheInvalidated(0);
      if (status == kQueryTimedOut) {
        return changes;
      }
      if (status != kQueryOk) {
        return FromStatus(status);
      }
      ++changes;
    }
  });
}

int brimor_wait_change(brimor_query* query, int timeout_ms) {
  // -1 goes to WaitForCacheInvalidated as is; anything below it is refused.
  if (timeout_ms < -1) {
    return BRIMOR_E_INVALID_ARGUMENT;
  }
  return Locked(query, [timeout_ms](HandleRequest& client) {
    const int32_t status = client.WaitForCacheInvalidated(timeout_ms);
    // A time-out is tested before FromStatus, which would otherwise turn it into
    // BRIMOR_E_BAD_ANSWER.
    if (status == kQueryTimedOut) {
      return 0;
    }
    return status == kQueryOk ? 1 : FromStatus(status);
  });
}

void brimor_set_log_handler(brimor_log_handler handler, void* user) {
  // The sink is not tied to any handle; handler and user pass through unchanged, so a null handler
  // is passed on as null.
  doz_logging::SetDefaultLogSink(handler, user);
}

void brimor_set_log_level(int threshold) {
  // Clamps to the range BRIMOR_LOG_NONE to kVerbose: a lower threshold is raised to
  // BRIMOR_LOG_NONE, a higher one, say 1000, becomes kVerbose.
  if (threshold < BRIMOR_LOG_NONE) {
    threshold = BRIMOR_LOG_NONE;
  }
  doz_logging::SetDefaultLogThreshold(static_cast<doz_logging::ECSCLogLevel>(
      threshold > doz_logging::kVerbose ? doz_logging::kVerbose : threshold));
}

}  // extern "C"
