// SPDX-License-Identifier: MIT
// A test's scratch directory and what the tests make in it: files,
// directories, symbolic links, FIFOs, sockets and directories of many
// files. The Scratch fixture makes a fresh directory below /tmp for each
// test, open to every user (the unprivileged runs must reach it), and
// removes it afterwards, whatever permissions the test took away.
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace e2e {

// The whole content of the file at `path` ("" if it cannot be read).
inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class Scratch : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/hashwick-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    chmod(dir_.c_str(), 0755);  // the unprivileged runs must reach it
  }

  void TearDown() override { removeTree(dir_); }

  static void removeTree(const std::string& root) {
    // Make everything removable again first (tests take permissions away).
    nftw(
        root.c_str(),
        [](const char* path, const struct stat* st, int, struct FTW*) {
          if (S_ISDIR(st->st_mode)) ::chmod(path, 0755);
          return 0;
        },
        16, FTW_PHYS);
    nftw(
        root.c_str(),
        [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
  }

  std::string at(const std::string& rel) const { return dir_ + "/" + rel; }

  void file(const std::string& rel, const std::string& content) {
    std::ofstream(at(rel), std::ios::binary) << content;
  }
  void dir(const std::string& rel) { ASSERT_EQ(::mkdir(at(rel).c_str(), 0755), 0) << rel; }
  void link(const std::string& target, const std::string& rel) {
    ASSERT_EQ(::symlink(target.c_str(), at(rel).c_str()), 0) << rel;
  }
  void fifo(const std::string& rel) { ASSERT_EQ(::mkfifo(at(rel).c_str(), 0644), 0) << rel; }
  // A Unix socket file: opening it fails with ENXIO, even for root.
  void socketFile(const std::string& rel) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = at(rel);
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }

  // Creates `count` empty files named by `name(i)` in `rel`, quickly.
  template <class Name>
  void manyFiles(const std::string& rel, int count, Name name) {
    const int d = ::open(at(rel).c_str(), O_DIRECTORY | O_RDONLY);
    ASSERT_GE(d, 0);
    for (int i = 0; i < count; ++i) {
      const int fd = ::openat(d, name(i).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      ASSERT_GE(fd, 0) << i;
      ::close(fd);
    }
    ::close(d);
  }

  std::string dir_;
};

}  // namespace e2e
