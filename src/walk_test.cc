// SPDX-License-Identifier: MIT
// The directory listing, walked in-process: on the in-memory file system,
// which also fails on demand where a disk will not, and on the real disk
// for what only the system's own file system shows.
#include "walk.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "fs-memory.h"
#include "md5.h"
#include "path.h"

#ifndef _WIN32
#include <grp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#endif

namespace hashwick {
namespace {

namespace stdfs = std::filesystem;

class StringOutput final : public Output {
 public:
  void write(std::string_view line) override { text.append(line); }
  FileNumber file() const override { return number; }
  std::string text;
  FileNumber number;  // the file it stands for, if any
};

// A listing and the error that ended it ("" if none).
struct Listing {
  std::string out, error;
  bool operator==(const Listing&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Listing& l) {
  return os << "out:\n" << l.out << "error: " << l.error;
}

Listing list(FileSystem& fs, const std::string& root) {
  StringOutput out;
  auto done = hashDir(fs, out, root);
  return {out.text, done ? "" : done.error().text};
}

std::string randomBytes(std::size_t size, std::mt19937& rng) {
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(rng());
  return data;
}

// A "/"-separated name with the platform's separator.
std::string native(std::string name) {
  for (char& c : name)
    if (c == '/') c = kPathSeparator;
  return name;
}

// The listing line of `data` under the relative name `name`.
std::string line(const std::string& name, const std::string& data) {
  return native(name) + ":" + digestText(md5(data)) + "\n";
}

// The path the walk shows for `name` below `root`.
std::string shown(const std::string& root, const std::string& name) {
  return joinPath(root, native(name));
}

// File sizes around the lane and block boundaries, the chunk among them.
constexpr std::size_t kSizes[] = {0, 1, 55, 56, 63, 64, 65, 120, 1000, 4096, 20000, 32767};

// More small files than lanes, with a file of exactly one chunk, one just
// over it, a link and an empty file among them: every line in walk order,
// on the disk and in memory, with and without kinds in the listings.
TEST(Walk, ListingKeepsWalkOrder) {
  std::mt19937 rng(7);
  std::vector<std::pair<std::string, std::string>> files;  // name, content
  for (int i = 0; i < 40; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "a/f%02d", i);
    files.emplace_back(name, randomBytes(kSizes[i % std::size(kSizes)], rng));
  }
  files.emplace_back("b-exact", randomBytes(32768, rng));
  files.emplace_back("c-over", randomBytes(32769, rng));
  const std::size_t link = files.size();
  files.emplace_back("d-link", files[5].second);  // a link to a/f05
  for (int i = 0; i < 20; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "e/g%02d", i);
    files.emplace_back(name, randomBytes(100u * i, rng));
  }
  files.emplace_back("z", "");

  for (bool typed : {true, false}) {
    SCOPED_TRACE(typed ? "in memory, typed listing" : "in memory, untyped listing");
    MemoryFileSystem fs;
    std::string expected = "top\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
      fs.addFile("top/" + files[i].first, files[i].second,
                 i == link ? FileKind::Other : FileKind::Regular)
          .typed = typed;
      expected += line(files[i].first, files[i].second);
    }
    fs.at("top/a").typed = typed;
    fs.at("top/e").typed = typed;
    EXPECT_EQ(list(fs, "top"), (Listing{expected, ""}));
  }

#ifndef _WIN32
  SCOPED_TRACE("on disk");
  char tmpl[] = "/tmp/hashwick-walk-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  std::string expected = root + "\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& [name, data] = files[i];
    const stdfs::path path = stdfs::path(root) / name;
    if (i == link) {
      stdfs::create_symlink("a/f05", path);
    } else {
      stdfs::create_directories(path.parent_path());
      std::ofstream(path, std::ios::binary) << data;
    }
    expected += line(name, data);
  }
  EXPECT_EQ(list(systemFileSystem(), root), (Listing{expected, ""}));
  stdfs::remove_all(root);
#endif
}

// A tree of `before + 10` small files in "top", where one after `before`
// (counts that leave lines waiting in the lanes) fails: the listing holds
// exactly the lines before it when the error comes back, and nothing after.
// How many small files come before the failing one. The walk reads small
// files in batches that grow (Walker::growBatches in walk.cc): here f00 on
// its own, then f01-f02, f03-f10 and f11-f26, so these put it first, in the
// middle and last of a batch too.
constexpr int kBefore[] = {0, 1, 2, 3, 5, 10, 11, 21, 26};

struct FailingTree {
  MemoryFileSystem fs;
  std::string expectedOut = "top\n";
  std::string wholeOut = "top\n";  // the listing where nothing fails
  std::string bad;                 // the failing file's name

  FailingTree(int before, std::size_t badSize = 2000) {
    std::mt19937 rng(before);
    for (int i = 0; i < before + 10; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "f%02d", i);
      const std::string data = randomBytes(i == before ? badSize : (997u * i) % 5000, rng);
      fs.addFile(std::string("top/") + name, data);
      if (i < before) expectedOut += line(name, data);
      if (i == before) bad = name;
      wholeOut += line(name, data);
    }
  }
  MemoryFileSystem::Entry& badEntry() { return fs.at("top/" + bad); }
};

TEST(Walk, OpenFailureComesAfterEveryEarlierLine) {
  for (const char* reason : {"Permission denied", "No such device or address"}) {
    for (int before : kBefore) {
      SCOPED_TRACE(testing::Message() << reason << " after " << before << " files");
      FailingTree t(before);
      t.badEntry().openFailure = reason;
      EXPECT_EQ(list(t.fs, "top"),
                (Listing{t.expectedOut, t.bad + ": open " + shown("top", t.bad) + ": " + reason}));
    }
  }
}

// A read that fails part-way through a file: in the first chunk of a small
// file, of a large one and of a link or device, and after the first chunk.
TEST(Walk, ReadFailureInTheMiddleOfAFile) {
  struct Case {
    std::size_t size, failAt;
    FileKind kind;
  };
  const Case cases[] = {{2000, 1000, FileKind::Regular},    {2000, 0, FileKind::Regular},
                        {100000, 10000, FileKind::Regular}, {100000, 40000, FileKind::Regular},
                        {100000, 32768, FileKind::Regular}, {5000, 100, FileKind::Other}};
  for (const Case& c : cases) {
    for (int before : kBefore) {
      SCOPED_TRACE(testing::Message() << c.size << " bytes failing at " << c.failAt << " after "
                                      << before << " files");
      FailingTree t(before, c.size);
      MemoryFileSystem::Entry& e = t.badEntry();
      e.kind = c.kind;
      e.readFailure = "Input/output error";
      e.readFailureAt = c.failAt;
      EXPECT_EQ(list(t.fs, "top"), (Listing{t.expectedOut, t.bad + ": read " + shown("top", t.bad) +
                                                               ": Input/output error"}));
    }
  }
}

// A file that is found changed at the end of its read: an error if it was
// streamed in more than one chunk (a chunk and a byte, or exactly one chunk,
// which takes a second read to see its end), and never looked at if it was
// read in one, whether it is a regular file or reached through a link.
TEST(Walk, FileChangedWhileRead) {
  for (FileKind kind : {FileKind::Regular, FileKind::Other}) {
    for (auto [size, before] :
         {std::pair{2000u, 5}, {32767u, 10}, {32768u, 3}, {100000u, 5}, {100000u, 11}}) {
      SCOPED_TRACE(testing::Message() << size << " bytes after " << before << " files, kind "
                                      << static_cast<int>(kind));
      FailingTree t(before, size);
      t.badEntry().kind = kind;
      t.badEntry().changesWhileRead = true;
      if (size < 32768) {
        FailingTree unchanged(before, size);
        unchanged.badEntry().kind = kind;
        EXPECT_EQ(list(t.fs, "top"), list(unchanged.fs, "top"));
      } else {
        EXPECT_EQ(list(t.fs, "top"),
                  (Listing{t.expectedOut, t.bad + ": read " + shown("top", t.bad) +
                                              ": file changed as it was read"}));
      }
    }
  }
}

// Regular files longer than a chunk read side by side
// (FileSystem::hashSideBySide) give the listing that reading each on its own
// gives, whatever befalls the first, a middle or the last of a run of them:
// a file that changes or fails past its first chunk ends the listing there;
// one whose open or first chunk fails, or that is small, a directory now or
// gone, is read on its own, as are the files the twin did not take after it.
TEST(Walk, FilesSideBySideListAsReadAlone) {
  const struct Fault {
    const char* what;
    std::function<void(MemoryFileSystem&, const std::string&)> apply;
  } faults[] = {
      {"none", [](MemoryFileSystem&, const std::string&) {}},
      {"changed",
       [](MemoryFileSystem& fs, const std::string& p) { fs.at(p).changesWhileRead = true; }},
      {"read fails past its first chunk",
       [](MemoryFileSystem& fs, const std::string& p) {
         fs.at(p).readFailure = "Input/output error";
         fs.at(p).readFailureAt = 40000;
       }},
      {"first chunk fails",
       [](MemoryFileSystem& fs, const std::string& p) {
         fs.at(p).readFailure = "Input/output error";
         fs.at(p).readFailureAt = 100;
       }},
      {"open fails", [](MemoryFileSystem& fs,
                        const std::string& p) { fs.at(p).openFailure = "Permission denied"; }},
      {"short reads",
       [](MemoryFileSystem& fs, const std::string& p) { fs.at(p).readLimit = 1000; }},
      {"small now", [](MemoryFileSystem& fs, const std::string& p) { fs.at(p).data = "small\n"; }},
      {"gone",
       [](MemoryFileSystem& fs, const std::string& p) { fs.at(p).vanishesWhenListed = true; }},
      {"a directory now",
       [](MemoryFileSystem& fs, const std::string& p) {
         fs.beforeReaching(p, [&fs, p] {
           fs.remove(p);
           fs.addFile(p + "/inner", "inner\n");
         });
       }},
  };
  // Sizes around the chunk's end; "m" is small, between two runs.
  const std::pair<const char*, std::size_t> files[] = {
      {"a", 32769}, {"b", 100000}, {"c", 65536},         {"d", 40000},
      {"m", 10},    {"n", 70000},  {"o", 32768 * 3 + 5}, {"p", 50000}};
  for (const Fault& fault : faults) {
    for (const char* at : {"a", "c", "d", "n", "p"}) {
      SCOPED_TRACE(testing::Message() << fault.what << " at " << at);
      Listing got[2];
      for (bool sideBySide : {false, true}) {
        MemoryFileSystem fs;
        std::mt19937 rng(9);
        fs.addFile("top/0", "first\n");
        for (const auto& [name, size] : files)
          fs.addFile(std::string("top/") + name, randomBytes(size, rng));
        fs.addFile("top/z/inner", "z\n");
        fault.apply(fs, std::string("top/") + at);
        fs.sideBySide = sideBySide;
        got[sideBySide] = list(fs, "top");
        if (!sideBySide) continue;
        std::size_t side = 0;
        for (const std::string& call : fs.calls()) side += call.starts_with("sideBySide ");
        // From a on, unless a ends the listing.
        if (std::string_view(at) != "a" || got[true].error.empty()) {
          EXPECT_GE(side, 2u);
        }
      }
      EXPECT_EQ(got[true], got[false]);
    }
  }
}

// Memory that runs out ends the listing with "out of memory" and no path;
// the lines already written stay, and those still in hand are dropped.
TEST(Walk, OutOfMemory) {
  for (int before : kBefore) {
    SCOPED_TRACE(testing::Message() << "after " << before << " files");
    FailingTree t(before);
    t.badEntry().outOfMemory = true;
    const Listing got = list(t.fs, "top");
    EXPECT_EQ(got.error, "out of memory");
    StringOutput out;
    const auto failed = hashDir(t.fs, out, "top");
    EXPECT_TRUE(!failed && failed.error().kind == ErrorKind::OutOfMemory);
    // Whole lines only: a line the writer was taking when memory ran out
    // is not written at all.
    EXPECT_TRUE(got.out.starts_with("top\n") && got.out.ends_with('\n') &&
                t.expectedOut.starts_with(got.out))
        << got;
    // The walk ended where it started, inside the tree though it was: the
    // same relative root lists whole once there is memory.
    t.badEntry().outOfMemory = false;
    EXPECT_EQ(list(t.fs, "top"), (Listing{t.wholeOut, ""}));
  }
}

// The file the lines go to, met in the tree (hashwick -r . > sums): every
// line before it is written by the time it is opened. A file of the same
// inode number on another device waits its turn like any other: what is
// written by then is what the walk writes when the lines go elsewhere,
// which depends on how many lanes the processor's engine batches.
TEST(Walk, OutputFileInTheTree) {
  enum class Output { Elsewhere, TheFile, SameNumberOtherDevice };
  const auto writtenOnReaching = [](Output to) {
    MemoryFileSystem fs;
    fs.addFile("top/a", "a\n");
    fs.addFile("top/b/c", "c\n");
    fs.addFile("top/sums", "");
    fs.addFile("top/z", "z\n");
    StringOutput out;
    if (to != Output::Elsewhere)
      out.number = {to == Output::TheFile ? 0u : 1u, fs.at("top/sums").id};
    std::string atOpen;
    fs.beforeReaching("top/sums", [&] { atOpen = out.text; });
    EXPECT_TRUE(hashDir(fs, out, "top"));
    EXPECT_EQ(out.text, "top\n" + line("a", "a\n") + line("b/c", "c\n") + line("sums", "") +
                            line("z", "z\n"));
    return atOpen;
  };
  EXPECT_EQ(writtenOnReaching(Output::TheFile), "top\n" + line("a", "a\n") + line("b/c", "c\n"));
  EXPECT_EQ(writtenOnReaching(Output::SameNumberOtherDevice), writtenOnReaching(Output::Elsewhere));
}

// A listing that breaks off: of the root, of a directory after others were
// listed, and of one below it. The lines of the files before it come out.
TEST(Walk, ListingFailure) {
  for (const std::string dir : {"top", "top/b", "top/b/c"}) {
    SCOPED_TRACE(dir);
    MemoryFileSystem fs;
    std::mt19937 rng(3);
    std::string expected = "top\n";
    for (const std::string name : {"a/x", "a/y", "b/c/z", "b/w", "d"}) {
      const std::string data = randomBytes(300, rng);
      fs.addFile("top/" + name, data);
      if (dir == "top/b" ? name < "b" : dir == "top/b/c" && name < "b/c")
        expected += line(name, data);
    }
    fs.addDir(dir).listFailure = "Input/output error";
    EXPECT_EQ(list(fs, "top"),
              (Listing{expected, "readdir " + shown(".", dir) + ": Input/output error"}));
  }
}

// Reads that give fewer bytes than asked for, down to one at a time: the
// digests are those of the whole files.
TEST(Walk, ShortReads) {
  std::mt19937 rng(11);
  for (std::size_t limit : {1u, 7u, 4096u, 32767u}) {
    SCOPED_TRACE(testing::Message() << "at most " << limit << " bytes a read");
    MemoryFileSystem fs;
    std::string expected = "top\n";
    std::size_t n = 0;
    for (std::size_t size : {0u, 1u, 55u, 64u, 1000u, 32767u, 32768u, 32769u, 100000u}) {
      for (FileKind kind : {FileKind::Regular, FileKind::Other}) {
        char name[32];
        std::snprintf(name, sizeof name, "f%02zu", n++);
        const std::string data = randomBytes(size, rng);
        fs.addFile(std::string("top/") + name, data, kind).readLimit = limit;
        expected += line(name, data);
      }
    }
    EXPECT_EQ(list(fs, "top"), (Listing{expected, ""}));
  }
}

// A name that is gone between the listing and the open: the walk reports
// it as it would have had it asked for its status first, with the lines
// before it out. For a file and a directory, listed with and without kind.
TEST(Walk, NameVanishesAfterTheListing) {
  for (FileKind kind : {FileKind::Regular, FileKind::Other, FileKind::Directory}) {
    for (auto [typed, before] : {std::pair{true, 5}, {true, 10}, {true, 11}, {false, 5}}) {
      SCOPED_TRACE(testing::Message() << static_cast<int>(kind) << (typed ? " typed" : "")
                                      << " after " << before << " files");
      FailingTree t(before);
      MemoryFileSystem::Entry& e = t.badEntry();
      e.kind = kind;
      e.typed = typed;
      e.vanishesWhenListed = true;
      EXPECT_EQ(list(t.fs, "top"), (Listing{t.expectedOut, "Lstat " + shown("top", t.bad) +
                                                               ": No such file or directory"}));
    }
  }
}

// A tree for the cases where it changes during the walk: a directory
// "top/d" among files sorted before and after it, and a directory "out"
// beside the tree that nothing may list.
MemoryFileSystem changingTree() {
  MemoryFileSystem fs;
  fs.addFile("top/a", "a\n");
  fs.addFile("top/d/x", "x\n");
  fs.addFile("top/d/y", "y\n");
  fs.addFile("top/z", "z\n");
  fs.addFile("out/secret", "secret\n");
  return fs;
}

// Changes that leave an answer: an entry whose kind changed between its
// directory's listing and its visit is visited as what it is now, and the
// listing (lines, error and all) is the one the walk gives when the change
// comes before it.
TEST(Walk, EntryChangedAfterItsDirectoryWasListed) {
  // A link to a directory, which opens but cannot be read.
  auto linkToDir = [](MemoryFileSystem& fs, const std::string& path) {
    fs.remove(path);
    fs.addFile(path, "", FileKind::Other).readFailure = "Is a directory";
  };
  auto dirOfFiles = [](MemoryFileSystem& fs, const std::string& path) {
    fs.remove(path);
    fs.addFile(path + "/inner", "inner\n");
    fs.addFile(path + "/more", "more\n");
  };
  const struct Case {
    const char* what;
    const char* reached;  // the change comes just before the walk reaches it
    std::function<void(MemoryFileSystem&)> change;
  } cases[] = {
      {"a directory becomes a link to one outside", "top/d",
       [&](MemoryFileSystem& fs) { linkToDir(fs, "top/d"); }},
      {"a directory becomes a link to a file", "top/d",
       [](MemoryFileSystem& fs) {
         fs.remove("top/d");
         fs.addFile("top/d", "secret\n", FileKind::Other);
       }},
      {"a directory becomes a file", "top/d",
       [](MemoryFileSystem& fs) {
         fs.remove("top/d");
         fs.addFile("top/d", "file\n");
       }},
      {"a directory is replaced by another", "top/d",
       [&](MemoryFileSystem& fs) { dirOfFiles(fs, "top/d"); }},
      {"a file becomes a directory", "top/z",
       [&](MemoryFileSystem& fs) { dirOfFiles(fs, "top/z"); }},
      {"a file becomes a link to a directory", "top/z",
       [&](MemoryFileSystem& fs) { linkToDir(fs, "top/z"); }},
      {"a link becomes a directory", "top/l",
       [&](MemoryFileSystem& fs) { dirOfFiles(fs, "top/l"); }},
      {"a directory below the root becomes a link", "top/d/e",
       [&](MemoryFileSystem& fs) { linkToDir(fs, "top/d/e"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileSystem changing = changingTree(), changed = changingTree();
    for (MemoryFileSystem* fs : {&changing, &changed}) {
      fs->addFile("top/l", "link\n", FileKind::Other);
      fs->addFile("top/d/e/f", "f\n");
    }
    c.change(changed);
    changing.beforeReaching(c.reached, [&] { c.change(changing); });
    EXPECT_EQ(list(changing, "top"), list(changed, "top"));
  }
}

// Small files are read in batches. A file of a batch that changes between
// its directory's listing and the batch's reads gives the listing of the
// change come first, wherever it stands in the batch, and the files after
// it are listed as ever.
TEST(Walk, FileOfABatchChanged) {
  using Change = std::function<void(MemoryFileSystem&, const std::string&)>;
  const std::pair<const char*, Change> changes[] = {
      {"becomes a directory",
       [](MemoryFileSystem& fs, const std::string& path) {
         fs.remove(path);
         fs.addFile(path + "/inner", "inner\n");
       }},
      {"becomes an empty directory",
       [](MemoryFileSystem& fs, const std::string& path) {
         fs.remove(path);
         fs.addDir(path);
       }},
      {"becomes a link to a directory",
       [](MemoryFileSystem& fs, const std::string& path) {
         fs.remove(path);
         fs.addFile(path, "", FileKind::Other).readFailure = "Is a directory";
       }},
      {"becomes a link to a file",
       [](MemoryFileSystem& fs, const std::string& path) {
         fs.remove(path);
         fs.addFile(path, "target\n", FileKind::Other);
       }},
      {"grows past a chunk",
       [](MemoryFileSystem& fs, const std::string& path) {
         fs.at(path).data = std::string(40000, 'g');
       }},
      {"is emptied", [](MemoryFileSystem& fs, const std::string& path) { fs.at(path).data = ""; }},
  };
  for (const auto& [what, change] : changes) {
    for (int at : kBefore) {
      SCOPED_TRACE(testing::Message() << "file " << at << " " << what);
      MemoryFileSystem changing, changed;
      std::mt19937 rng(at);
      for (int i = 0; i < 30; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "top/f%02d", i);
        const std::string data = randomBytes(rng() % 3000, rng);
        changing.addFile(name, data);
        changed.addFile(name, data);
      }
      char path[32];
      std::snprintf(path, sizeof path, "top/f%02d", at);
      change(changed, path);
      changing.beforeReaching(path, [&, p = std::string(path)] { change(changing, p); });
      EXPECT_EQ(list(changing, "top"), list(changed, "top"));
    }
  }
}

// Changes that leave no such answer: the directory the walk is in, or one
// above it, moved away or swapped for a link to "out". The walk goes on in
// the directory it is in, which is the one that was listed, and stops with
// an error when it climbs back to a directory that is not the one it left.
TEST(Walk, DirectoryMovedWhileTheWalkIsInsideIt) {
  const std::string lineX = line("d/x", "x\n"), lineY = line("d/y", "y\n");
  const std::string moved =
      "chdir " + shown("top", "d") + native("/..") + ": directory moved during the walk";
  const struct Case {
    const char* what;
    std::function<void(MemoryFileSystem&)> change;  // before the walk reaches top/d/y
    Listing expected;
  } cases[] = {
      {"moved out of the tree",
       [](MemoryFileSystem& fs) { fs.move("top/d", "out/d"); },
       {"top\n" + line("a", "a\n") + lineX + lineY, moved}},
      {"swapped for a link",
       [](MemoryFileSystem& fs) {
         fs.move("top/d", "elsewhere/d");
         fs.addFile("top/d", "", FileKind::Other).readFailure = "Is a directory";
       },
       {"top\n" + line("a", "a\n") + lineX + lineY, moved}},
      {"removed",
       [](MemoryFileSystem& fs) { fs.remove("top/d"); },
       {"top\n" + line("a", "a\n") + lineX,
        "Lstat " + shown("top", "d/y") + ": No such file or directory"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileSystem fs = changingTree();
    fs.beforeReaching("top/d/y", [&] { c.change(fs); });
    EXPECT_EQ(list(fs, "top"), c.expected);
  }

  // An ancestor: the walk is in top/d/e when top/d moves; it finishes e
  // and d, which are still the directories it listed, and stops on
  // climbing out of d.
  MemoryFileSystem fs = changingTree();
  fs.addFile("top/d/e/f", "f\n");
  fs.beforeReaching("top/d/e/f", [&] { fs.move("top/d", "out/d"); });
  EXPECT_EQ(list(fs, "top"),
            (Listing{"top\n" + line("a", "a\n") + line("d/e/f", "f\n") + lineX + lineY, moved}));
}

// The walk reaches every entry by its name in the directory it has
// entered, and each directory by its name in its parent: no path it gives
// the system grows with the depth.
TEST(Walk, EntriesAreReachedByTheirNames) {
  MemoryFileSystem fs;
  std::string dir = "top", expected = "top\n", rel;
  for (int level = 0; level < 50; ++level) {
    fs.addFile(dir + "/f", "a\n");
    expected.insert(4, rel + "f:" + digestText(md5("a\n")) + "\n");
    dir += "/d";
    rel += native("d/");
  }
  EXPECT_EQ(list(fs, "top"), (Listing{expected, ""}));
  std::size_t enters = 0;
  for (const std::string& call : fs.calls()) {
    if (call.ends_with(" top")) continue;  // the root, as given
    EXPECT_EQ(call.find_first_of("/\\"), std::string::npos) << call;
    if (call.starts_with("enterDir ")) ++enters;
  }
  EXPECT_EQ(enters, 49u);
}

#ifndef _WIN32
// Runs `body` in a child process as the unprivileged user nobody (when
// the tests run as root), with `cwd` as its current directory if given;
// gives what it gave. The child sends it back through a temporary file.
Listing asNobody(const std::function<Listing()>& body, const char* cwd = nullptr) {
  std::FILE* result = std::tmpfile();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (cwd != nullptr && ::chdir(cwd) != 0) ::_exit(2);
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
      ::_exit(2);
    const Listing got = body();
    const std::string text = got.out + '\0' + got.error;
    ::_exit(::write(::fileno(result), text.data(), text.size()) < 0 ? 2 : 0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::string text;
  std::rewind(result);
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, result)) text.append(buf, n);
  std::fclose(result);
  const std::size_t zero = text.find('\0');
  if (zero == std::string::npos) return {text, "(no result)"};
  return {text.substr(0, zero), text.substr(zero + 1)};
}

// What only the system's file system shows: the reason the system gives
// for a file that cannot be opened, with the lines before it. A socket
// cannot be opened even by root; a file without read permission, by an
// unprivileged user only, so that case runs in a child process as one.
TEST(WalkOnDisk, OpenFailureComesAfterEveryEarlierLine) {
  for (bool socketFile : {false, true}) {
    SCOPED_TRACE(socketFile ? "socket" : "unreadable");
    char tmpl[] = "/tmp/hashwick-walk-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    ASSERT_EQ(::chmod(tmpl, 0755), 0);
    const std::string dir = tmpl;
    std::mt19937 rng(5);
    std::string expected = dir + "\n";
    for (int i = 0; i < 15; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "f%02d", i);
      const std::string data = randomBytes((997u * i) % 5000, rng);
      std::ofstream(dir + "/" + name, std::ios::binary) << data;
      if (i < 5) expected += line(name, data);
    }
    const std::string badPath = dir + "/f05";
    std::string reason = "Permission denied";
    if (socketFile) {
      reason = "No such device or address";
      stdfs::remove(badPath);
      int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strncpy(addr.sun_path, badPath.c_str(), sizeof addr.sun_path - 1);
      ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
      ::close(s);
    } else {
      ASSERT_EQ(::chmod(badPath.c_str(), 0), 0);
    }
    std::string error = "f05: open ";
    error.append(badPath).append(": ").append(reason);
    const Listing want{expected, error};

    if (socketFile) {
      EXPECT_EQ(list(systemFileSystem(), dir), want);
    } else {
      EXPECT_EQ(asNobody([&] { return list(systemFileSystem(), dir); }), want);
    }
    stdfs::remove_all(dir);
  }
}
// A command started in a directory it cannot search (as "sudo -u nobody"
// from root's home): it cannot come back there after a walk, nor could it
// look a relative name up there. Roots given in full are listed, one after
// the other, and a relative name fails as it would have failed at the
// start, never looked up where the walk ended.
TEST(WalkOnDisk, StartedInADirectoryItCannotSearch) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run as a second user (uid 65534)";
  char tmpl[] = "/tmp/hashwick-walk-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  ASSERT_EQ(::chmod(tmpl, 0755), 0);
  const std::string top = tmpl;
  for (const char* d : {"/a", "/a/s", "/b", "/b/rel", "/locked", "/locked/rel"})
    stdfs::create_directory(top + d);
  std::ofstream(top + "/a/s/f") << "a\n";
  std::ofstream(top + "/b/g") << "b\n";
  ASSERT_EQ(::chmod((top + "/locked").c_str(), 0700), 0);
  const Listing got = asNobody(
      [&] {
        SystemFileSystem fs;
        Listing l = list(fs, top + "/a");
        const Listing second = list(fs, top + "/b");
        l.out += second.out;
        l.error += second.error + "|";
        if (auto kind = fs.statFollow("rel"); !kind) l.error += kind.error().text;
        return l;
      },
      (top + "/locked").c_str());
  EXPECT_EQ(got, (Listing{top + "/a\n" + line("s/f", "a\n") + top + "/b\n" + line("g", "b\n"),
                          "|stat rel: Permission denied"}));
  stdfs::remove_all(top);
}
#endif

}  // namespace
}  // namespace hashwick
