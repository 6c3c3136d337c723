// SPDX-License-Identifier: MIT
#include "walk.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <optional>
#include <vector>

#include "digest.h"
#include "escape.h"
#include "listing.h"
#include "md5.h"
#include "path.h"

namespace hashwick {

namespace {

static_assert(kChunkSize == Md5Multi::kMaxMessage, "a file of one chunk must fit in a lane");

// Walks a tree in sorted depth-first order and lists its files.
//
// The walk enters each directory it lists (FileSystem::enterDir) and opens
// its entries by their names, so no path the system is given grows with
// the depth, and a directory swapped for a link after its parent was
// listed is never walked into. It keeps its own stack of directories, on
// the heap: the depth of a tree is bounded by memory alone.
//
// The entry being visited is described by three buffers shared by the whole
// walk, `path_` (its clean path as the walk forms it, for texts), `name_`
// (its name relative to the root) and `system_` (what the system calls
// take: the root as given, then an entry's name in the current directory);
// each level appends its entry's name and cuts it off again, so memory
// holds one path of each, not one per level. The system is given the root
// as spelled because a symbolic link before a ".." in it leads elsewhere
// than the clean path.
//
// An entry whose kind changed between its directory's listing and its
// visit is visited as what it is now, so the listing is the one the walk
// would give had the change come before: the change shows when the entry
// is opened (a directory opened as a file cannot be read, a link or file
// does not open as a directory), and only then is its status queried.
//
// Small regular files (one chunk or less) are read whole into the line
// writer's engine, which batches them. Anything that is streamed instead (a
// larger file, a link, pipe or device), an error and the end of the walk
// first write every line still in hand. A file streamed in more than one
// chunk is watched from the end of its first chunk, and a change by its end
// is an error; one read in a single chunk costs no status query.
class Walker {
 public:
  Walker(FileSystem& fs, Output& out, const std::string& root)
      : fs_(fs), writer_(out), root_(root), output_(out.file()) {}

  // Visits the root, whose status is `kind`, and everything below it.
  Result<void> walk(FileKind kind) {
    path_ = root_;
    system_ = root_;
    // A root that is not a directory (a link to one) is listed as ".".
    if (kind != FileKind::Directory) name_.assign(1, '.');
    inode_ = 0;
    if (auto done = visit(kind, false); !done) return done;
    while (!stack_.empty()) {
      Level& level = stack_.back();
      if (level.next == level.entries.size()) {
        path_.resize(level.pathLength);
        stack_.pop_back();
        if (stack_.empty()) break;  // the root: the caller ends the walk
        if (auto left = fs_.leaveDir(stack_.back().id, path_); !left) return left;
        continue;
      }
      const DirEntry& e = level.entries[level.next++];
      // Entries directly in the root are joined and cleaned; below them
      // every path is already clean and a name is one plain element, so
      // joining is appending, with the same result.
      if (stack_.size() == 1) {
        path_ = joinPath(root_, e.name);
        name_.clear();
      } else {
        path_.resize(level.pathLength);
        path_.append(1, kPathSeparator).append(e.name);
        name_.resize(level.nameLength);
        name_ += kPathSeparator;
      }
      name_ += e.name;
      system_.assign(e.name);
      inode_ = e.inode;
      Result<void> done;
      if (e.kind) {
        done = visit(*e.kind, true);
      } else {
        auto kind = fs_.statNoFollow(system_, path_);
        if (!kind) return std::unexpected(std::move(kind.error()));
        done = visit(*kind, false);
      }
      if (!done) return done;
    }
    return {};
  }

  // Finishes every digest in hand and writes the waiting lines.
  void flush() { writer_.flush(); }

 private:
  // A directory the walk is in: its sorted entries, the next to visit, the
  // lengths of path_ and name_ that name it, and its identity, taken once
  // a directory below it is to be entered.
  struct Level {
    std::vector<DirEntry> entries;
    std::size_t next = 0;
    std::size_t pathLength = 0;
    std::size_t nameLength = 0;
    DirId id;
    bool identified = false;  // whether `id` is known yet
  };

  // Visits system_ as what its status or its directory's listing (`typed`)
  // says it is; as what it is now, if that has changed.
  Result<void> visit(FileKind kind, bool typed) {
    for (;;) {
      changed_.reset();
      Result<void> done = kind == FileKind::Directory ? enterDir(typed) : visitFile(kind, typed);
      if (!done || !changed_) return done;
      kind = *changed_;
      typed = false;
    }
  }

  // `typed`: the entry's kind came from its directory's listing and its
  // status was never queried. The query is made only when the entry cannot
  // be opened as that kind, so that a failure reads exactly as if the query
  // had come first: a name that cannot even be queried is reported as such,
  // and one that is of another kind now is visited as that (changed_).
  Result<void> openFailure(bool typed, Error err, FileKind listed = FileKind::Regular) {
    if (!typed) return std::unexpected(std::move(err));
    auto kind = fs_.statNoFollow(system_, path_);
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (*kind != listed && (*kind == FileKind::Directory || listed == FileKind::Directory)) {
      changed_ = *kind;
      return {};
    }
    return std::unexpected(std::move(err));
  }

  // Reading a file that its directory's listing gave failed: a directory
  // now, if its status says so (visited as one: changed_), else `err`.
  Result<void> readFailure(bool typed, Error err) {
    if (typed)
      if (auto now = fs_.statNoFollow(system_, path_); now && *now == FileKind::Directory) {
        changed_ = *now;
        return {};
      }
    return std::unexpected(std::move(err));
  }

  // Lists the directory system_ and, if it has entries, enters it.
  Result<void> enterDir(bool typed) {
    // The way back: where the walk is now, before it goes below.
    if (!stack_.empty() && !stack_.back().identified) {
      auto id = fs_.currentDir(path_.substr(0, stack_.back().pathLength));
      if (!id) return std::unexpected(std::move(id.error()));
      stack_.back().id = *id;
      stack_.back().identified = true;
    }
    auto dir = fs_.enterDir(system_, path_);
    if (!dir) return openFailure(typed, std::move(dir.error()), FileKind::Directory);
    if (dir->state == DirContents::State::NotADirectory)
      return openFailure(typed, std::move(dir->failure), FileKind::Directory);
    if (dir->state == DirContents::State::Listed) {
      if (dir->entries.empty()) return {};
      // Read but not entered (it cannot be searched): what the status
      // query of its first entry gives, as if the walk had gone on.
      const std::string& first =
          std::min_element(dir->entries.begin(), dir->entries.end(), byName)->name;
      if (auto kind = fs_.statNoFollow(system_ + kPathSeparator + first, joinPath(path_, first));
          !kind)
        return std::unexpected(std::move(kind.error()));
      return std::unexpected(std::move(dir->failure));
    }
    std::sort(dir->entries.begin(), dir->entries.end(), byName);
    stack_.push_back({std::move(dir->entries), 0, path_.size(), name_.size(), {}, false});
    return {};
  }

  // Whether the directory the walk is in, which holds the entry being
  // visited, is on the device of the file the lines go to. Asked only of
  // an entry with that file's inode number; true if it cannot be told.
  bool onOutputDevice() {
    const auto here = fs_.currentDir(path_);
    return !here || here->device == output_.device;
  }

  // Byte order: std::string compares as unsigned char.
  static bool byName(const DirEntry& x, const DirEntry& y) { return x.name < y.name; }

  // Digests a non-directory entry and writes (or queues) its listing line.
  // Links are not followed by the walk, but opening one reaches its target.
  Result<void> visitFile(FileKind kind, bool typed) {
    if (kind != FileKind::Regular) {
      // A link, pipe or device may keep a read waiting: nothing stays in
      // hand while it is read.
      flush();
      auto file = fs_.open(system_, OpenMode::NoWait, path_);
      if (!file) return openFailure(typed, wrapError(name_, std::move(file.error())), kind);
      Md5 state;
      if (auto done = feedFile(**file, state, true); !done)
        return readFailure(typed, wrapError(name_, std::move(done.error())));
      writer_.writeStreamed(name_, state);
      return {};
    }

    // The file the listing goes to (hashwick -r . > sums) holds every line
    // before its own when it is read, as it would in walk order.
    if (inode_ != 0 && inode_ == output_.inode && onOutputDevice()) flush();
    std::uint8_t* slot = writer_.slot();
    auto first = fs_.readFirstChunk(system_, OpenMode::RegularFile, path_, {slot, kChunkSize});
    if (!first) return openFailure(typed, wrapError(name_, std::move(first.error())));
    if (!first->size) {
      Error err = wrapError(name_, std::move(first->size.error()));
      if (first->readBefore == 0) return readFailure(typed, std::move(err));
      return std::unexpected(std::move(err));
    }
    if (!first->rest) {
      writer_.submit(name_, *first->size);
      return {};
    }

    // A whole chunk, and maybe more: streamed, once the lines in hand are out.
    if (auto watched = first->rest->watch(); !watched)
      return std::unexpected(wrapError(name_, std::move(watched.error())));
    Md5 state;
    state.update(slot, *first->size);
    flush();
    if (auto done = feedFile(*first->rest, state); !done)
      return std::unexpected(wrapError(name_, std::move(done.error())));
    writer_.writeStreamed(name_, state);
    return {};
  }

  FileSystem& fs_;
  ListingWriter writer_;
  const std::string& root_;
  const FileNumber output_;          // the file the lines go to, if known (Output::file)
  std::string path_;                 // the entry being visited, as the walk forms its path
  std::string name_;                 // its name relative to the root; empty for the root
  std::string system_;               // what reaches it: the root as given, or its name
  std::uint64_t inode_ = 0;          // its inode number from its directory's listing, or 0
  std::vector<Level> stack_;         // the directories the walk is in, the root first
  std::optional<FileKind> changed_;  // what the entry visited last turned out to be now
};

}  // namespace

Result<void> hashDir(FileSystem& fs, Output& out, const std::string& root) {
  // An allocation that fails anywhere below ends the listing with
  // outOfMemory(). The lines in hand then stay unwritten: the writer may be
  // part-way through taking a line, and the walk's memory is freed first.
  // Either way the walk ends where the command started, for the next
  // operand.
  try {
    std::string line;
    appendListingName(line, root);
    line += '\n';
    out.write(line);
    auto kind = fs.statNoFollow(root, root);
    if (!kind) return std::unexpected(std::move(kind.error()));
    Walker walker(fs, out, root);
    auto done = walker.walk(*kind);
    fs.endWalk();
    walker.flush();  // the lines before an error come out before it
    return done;
  } catch (const std::bad_alloc&) {
    fs.endWalk();
    return std::unexpected(outOfMemory());
  }
}

}  // namespace hashwick
