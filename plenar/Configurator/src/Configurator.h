// Typed lookups in a JSON configuration document. Values are read from the raw token text, so a number may
// also be written as a JSON string. Every lookup sets the flag that WasLastGetSuccessful reports; callers
// read it right after their own lookup. Not thread-safe: one thread uses an instance at a time.
#ifndef CONFIGURATOR_CONFIGURATOR_H
#define CONFIGURATOR_CONFIGURATOR_H

#include <memory>
#include <string>

#include "DOZSubLogger.h"
#include "JsonParser.h"

namespace configurator {

class Configurator {
 public:
  enum InputType : int {
    kJsonString = 0,  // the source is the JSON text
    kJsonFile = 1,    // the source is the path of a file holding it
  };
  enum ParameterType : int {
    kMandatory = 0,  // lookup failures are logged as errors
    kOptional = 1,   // lookup failures are silent
  };

  // Parses the document; every message begins with `logPrefix`. The flag is false afterwards when the
  // document is empty or not JSON. An unknown `input` logs "Unknown input type: <n>" and parses nothing.
  Configurator(InputType input, const std::string& source, const std::string& logPrefix);
  Configurator(const Configurator&) = delete;
  Configurator& operator=(const Configurator&) = delete;

  // The value of `key` ("" when absent; the flag tells absent from empty). Logs the value at info level.
  // With an unusable document: "" and the flag unchanged.
  std::string GetStringConfig(const std::string& key);
  // The value as a decimal int (leading white space and a sign allowed, trailing characters ignored)
  // that is not negative. Absent key: 0, flag false, nothing logged. A text that is not a number in the
  // int range, or a negative one: 0, flag false, and for kMandatory an error.
  unsigned int GetUIntConfig(const std::string& key, ParameterType type);
  // As GetUIntConfig without the conversion to unsigned; a bad text is always logged as an error.
  int GetIntConfig(const std::string& key);
  bool WasLastGetSuccessful() const;
  // Replaces the document with the content of the file at `path`; the flag tells whether it is usable.
  void ReloadConfigFile(const std::string& path);

 protected:
  bool IsDocumentUsable() const;

  std::shared_ptr<json_parser::JsonParser> parser_;
  bool lastGetSuccessful_ = true;
  doz_logging::DOZSubLogger logger_;  // the caller's prefix
};

}  // namespace configurator

#endif
