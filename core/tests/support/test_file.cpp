// Opening files for reading: the OS error's text, a NUL in the path, and no wait on a FIFO.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "support/file.h"

namespace {

using namespace morva::support;

TEST(File, Failures) {
  auto missing = open_for_reading("/nonexistent/morva/file.dcm");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, ENOENT);
  EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");
  auto nul = open_stream_for_reading(std::string("a\0b", 3));
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error().text(), os_error_text(EINVAL));
}

TEST(File, ReadsAndOwns) {
  char path[] = "/tmp/morva_file_XXXXXX";
  int w = ::mkstemp(path);
  ASSERT_GE(w, 0);
  ASSERT_EQ(::write(w, "DICM", 4), 4);
  ::close(w);
  {
    auto f = open_stream_for_reading(path);
    ASSERT_TRUE(f.ok()) << f.error().text();
    char buf[4];
    EXPECT_EQ(std::fread(buf, 1, 4, f->get()), 4u);
    EXPECT_EQ(std::string(buf, 4), "DICM");
  }
  int fd;
  {
    auto d = open_for_reading(path);
    ASSERT_TRUE(d.ok()) << d.error().text();
    fd = d->get();
    FileDescriptor moved = std::move(*d);
    EXPECT_EQ(moved.get(), fd);
  }
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);  // closed with its last owner
  ::unlink(path);
}

// A FIFO without a writer opens at once (no blocking) and reads as empty.
TEST(File, FifoWithoutWriterDoesNotBlock) {
  std::string path = "/tmp/morva_fifo_" + std::to_string(::getpid());
  ::unlink(path.c_str());
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  auto f = open_for_reading(path);
  ASSERT_TRUE(f.ok()) << f.error().text();
  char c;
  EXPECT_EQ(::read(f->get(), &c, 1), 0);
  ::unlink(path.c_str());
}

}  // namespace
