// The operating system's text for an error number, in the form every message of the module uses:
// "No such file or directory (os error 2)".
#pragma once

#include <cstring>
#include <string>

namespace morva::support {

inline std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

}  // namespace morva::support
