/*
 * Passing nullptr to SetLogHandler makes protobuf drop its log messages.
 */
#include "ProtobufLog.h"

#include <google/protobuf/stubs/logging.h>

namespace fuzz_support {

bool SilenceProtobufLog() {
  google::protobuf::SetLogHandler(nullptr);
  return true;
}

}  // namespace fuzz_support
