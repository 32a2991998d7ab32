/*
 * Closes an owned descriptor on reassignment and destruction, and opens files for reading.
 * open_stream_for_reading builds on open_for_reading. It hands the descriptor over to a stdio
 * stream only once fdopen succeeds, so a failed fdopen still closes the descriptor through
 * FileDescriptor.
 */
#include "support/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace morva::support {

std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& o) noexcept {
  // On self-move, the descriptor would otherwise be closed and then taken back from itself as a
  // dead number.
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

Result<FileDescriptor, OsError> open_for_reading(std::string_view path) {
  std::string p(path);
  // c_str() would end the path at the first NUL and open some other file, so such a path is
  // refused as EINVAL.
  if (p.find('\0') != std::string::npos) return Unexpected{OsError{EINVAL}};
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Unexpected{OsError{errno}};
  return FileDescriptor(fd);
}

Result<FileStream, OsError> open_stream_for_reading(std::string_view path) {
  MORVA_ASSIGN_OR_RETURN(FileDescriptor fd, open_for_reading(path));
  FileStream f(::fdopen(fd.get(), "rb"));
  if (!f) return Unexpected{OsError{errno}};
  // Released only after fdopen succeeded; on failure fd's destructor closes the descriptor, and
  // releasing here keeps it from being closed twice.
  fd.release();  // the stream owns it now
  return f;
}

}  // namespace morva::support
