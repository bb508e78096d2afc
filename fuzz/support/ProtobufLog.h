// The protobuf library writes its own complaints (a string field that is not UTF-8, a missing required
// field) straight to standard error. Fuzz inputs trigger them by the million; they say nothing the targets'
// checks do not.
#ifndef FUZZ_SUPPORT_PROTOBUF_LOG_H
#define FUZZ_SUPPORT_PROTOBUF_LOG_H

namespace fuzz_support {

// Discards the protobuf library's log messages from now on. Returns true, for use in a static initializer.
bool SilenceProtobufLog();

}  // namespace fuzz_support

#endif
