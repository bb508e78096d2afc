// Reading mosetool's inputs: a named file, or standard input for "-".
#ifndef MOSETOOL_INPUT_FILES_H
#define MOSETOOL_INPUT_FILES_H

#include <string>

namespace mosetool {

// Reads the whole of `path` ("-" is standard input) exactly as stored. Returns false with a sentence in
// `error` when it cannot be read.
bool ReadInput(const std::string& path, std::string& content, std::string& error);

// "standard input" for "-", else the path.
std::string InputName(const std::string& path);

}  // namespace mosetool

#endif
