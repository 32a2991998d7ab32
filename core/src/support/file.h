// Opening files for reading: an owning descriptor, an owning stdio stream, and the operating
// system's text for an error number.
//
//   auto fd = open_for_reading(path);          // Result<FileDescriptor, OsError>
//   if (!fd) return Error{"Could not open file: " + fd.error().text()};   // "... (os error 2)"
//   read_until_pixels(fd->get(), ...);
//
// Files are opened without blocking: a FIFO without a writer fails at once instead of waiting for
// one (the caller may hold the interpreter's lock); regular files ignore the flag.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "support/result.h"

namespace morva::support {

// "No such file or directory (os error 2)": the form every message of the module uses.
std::string os_error_text(int err);

// A failed system call: its error number, kept so that callers can report the kind of failure
// (a missing file, a refused access), and its text in the module's form.
struct OsError {
  int code;
  std::string text() const { return os_error_text(code); }
};

// A file descriptor closed when its owner goes away.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& o) noexcept : fd_(o.release()) {}
  FileDescriptor& operator=(FileDescriptor&& o) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  int get() const { return fd_; }
  // Gives up ownership; the caller closes the descriptor.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

struct StreamCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FileStream = std::unique_ptr<std::FILE, StreamCloser>;

// Opens `path` (the file name's bytes) read-only, without blocking (a path holding a NUL byte fails
// as an invalid argument).
Result<FileDescriptor, OsError> open_for_reading(std::string_view path);
// The same as a binary stdio stream.
Result<FileStream, OsError> open_stream_for_reading(std::string_view path);

}  // namespace morva::support
