// The listing of a tree of small files, whose lines wait in the
// multi-buffer engine: checked in a child process, with its standard
// output captured.
#include "walk.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "md5.h"

namespace hashwick {
namespace {

namespace fs = std::filesystem;

// Runs hashDir in a child process (as an unprivileged user when run as
// root, so that file modes apply) and gives its output and error text.
std::pair<std::string, std::string> hashDirAsUser(const std::string& dir) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
      ::_exit(2);
    ::dup2(::fileno(out), 1);
    StandardOutput stdOut;
    auto done = hashDir(systemFileSystem(), stdOut, dir);
    const std::string text = done ? "" : done.error().text;
    ::_exit(::write(::fileno(err), text.data(), text.size()) < 0 ? 2 : 0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  auto slurp = [](std::FILE* f) {
    std::string text;
    std::rewind(f);
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) text.append(buf, n);
    std::fclose(f);
    return text;
  };
  std::string outText = slurp(out);
  return {outText, slurp(err)};
}

class WalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/hashwick-walk-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    ASSERT_EQ(::chmod(tmpl, 0755), 0);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Writes `size` random bytes to root/relative and returns its listing line.
  std::string addFile(const std::string& relative, std::size_t size) {
    std::string data(size, '\0');
    for (char& c : data) c = static_cast<char>(rng_());
    fs::create_directories(fs::path(root_ + "/" + relative).parent_path());
    std::ofstream(root_ + "/" + relative, std::ios::binary) << data;
    return relative + ":" + digestText(md5(data)) + "\n";
  }

  std::string root_;
  std::mt19937 rng_{7};
};

// More small files than lanes, with a file of exactly one chunk, one just
// over it, a link and an empty file among them: every line in walk order.
TEST_F(WalkTest, ListingKeepsWalkOrder) {
  const std::size_t sizes[] = {0, 1, 55, 56, 63, 64, 65, 120, 1000, 4096, 20000, 32767};
  std::string expected = root_ + "\n";
  for (int i = 0; i < 40; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "a/f%02d", i);
    expected += addFile(name, sizes[i % std::size(sizes)]);
  }
  expected += addFile("b-exact", 32768);
  expected += addFile("c-over", 32769);
  fs::create_symlink("a/f05", root_ + "/d-link");
  expected += "d-link" + expected.substr(expected.find("a/f05:") + 5, 34);
  for (int i = 0; i < 20; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "e/g%02d", i);
    expected += addFile(name, 100u * i);
  }
  expected += addFile("z", 0);

  auto [out, error] = hashDirAsUser(root_);
  EXPECT_EQ(error, "");
  EXPECT_EQ(out, expected);
}

// A file that cannot be opened after `before` small files (counts that
// leave lines waiting in the lanes): the listing holds exactly the lines
// before it when the error comes back, and nothing after it. Both a
// regular file without read permission and a socket.
TEST_F(WalkTest, ErrorComesAfterEveryEarlierLine) {
  for (bool socketFile : {false, true}) {
    for (int before : {0, 5, 21}) {
      SCOPED_TRACE(testing::Message()
                   << (socketFile ? "socket" : "unreadable") << " after " << before << " files");
      const std::string dir = root_ + "/" + (socketFile ? "s" : "u") + std::to_string(before);
      std::string expected = dir + "\n";
      for (int i = 0; i < before + 10; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%s/f%02d", dir.c_str() + root_.size() + 1, i);
        std::string line = addFile(name, (997u * i) % 5000);
        if (i < before) expected += line.substr(line.find('/') + 1);
      }
      char badName[32];
      std::snprintf(badName, sizeof badName, "f%02d", before);
      const std::string badPath = dir + "/" + badName;
      std::string reason = "Permission denied";
      if (socketFile) {
        reason = "No such device or address";
        fs::remove(badPath);
        int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, badPath.c_str(), sizeof addr.sun_path - 1);
        ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(s);
      } else {
        ASSERT_EQ(::chmod(badPath.c_str(), 0), 0);
      }

      auto [out, error] = hashDirAsUser(dir);
      std::string expectedError(badName);
      expectedError.append(": open ").append(badPath).append(": ").append(reason);
      EXPECT_EQ(error, expectedError);
      EXPECT_EQ(out, expected);
    }
  }
}

}  // namespace
}  // namespace hashwick
