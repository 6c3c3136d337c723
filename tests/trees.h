// SPDX-License-Identifier: MIT
// Deep trees for the fault suite: a chain of directories nested in one
// another, made a level at a time through descriptors, as their paths soon
// grow longer than the system takes in one call (4 KiB).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

// The shape of a chain: `depth` directories below its root, each named
// `name`, and a file "f" holding `content` at each level in `filesAt` (0
// the root, `depth` the deepest directory).
struct Nesting {
  int depth = 0;
  std::string name = "a";
  std::string content = "a\n";
  std::vector<int> filesAt;
};

// A chain made: the path from its root down to its deepest directory
// ("name/" a level), and that directory, open for what a test makes there
// later (a path to it may be too long to name).
struct NestedTree {
  std::string below;
  int bottom = -1;

  NestedTree() = default;
  NestedTree(NestedTree&& other) noexcept
      : below(std::move(other.below)), bottom(std::exchange(other.bottom, -1)) {}
  NestedTree& operator=(NestedTree&&) = delete;
  ~NestedTree() {
    if (bottom >= 0) ::close(bottom);
  }
};

// Makes the directory `root` and the chain `shape` in it. A failure is the
// test's, and leaves the chain short (`bottom` -1).
inline NestedTree nestedTree(const std::string& root, const Nesting& shape) {
  NestedTree tree;
  if (::mkdir(root.c_str(), 0755) != 0) {
    ADD_FAILURE() << "mkdir " << root << ": " << std::strerror(errno);
    return tree;
  }
  tree.bottom = ::open(root.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
  for (int level = 0; tree.bottom >= 0; ++level) {
    if (std::find(shape.filesAt.begin(), shape.filesAt.end(), level) != shape.filesAt.end()) {
      const int f = ::openat(tree.bottom, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      const auto size = static_cast<ssize_t>(shape.content.size());
      EXPECT_TRUE(f >= 0 && ::write(f, shape.content.data(), shape.content.size()) == size)
          << "the file at level " << level << ": " << std::strerror(errno);
      if (f >= 0) ::close(f);
    }
    if (level == shape.depth) return tree;
    const int next =
        ::mkdirat(tree.bottom, shape.name.c_str(), 0755) == 0
            ? ::openat(tree.bottom, shape.name.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC)
            : -1;
    ::close(tree.bottom);
    tree.bottom = next;
    tree.below += shape.name + "/";
  }
  ADD_FAILURE() << "the directory at level " << tree.below.size() / (shape.name.size() + 1)
                << " of " << root << ": " << std::strerror(errno);
  return tree;
}

}  // namespace e2e
