// SPDX-License-Identifier: MIT
#include "walk.h"

#include <algorithm>
#include <vector>

#include "digest.h"
#include "listing.h"
#include "md5.h"
#include "path.h"

namespace hashwick {

namespace {

static_assert(kChunkSize == Md5Multi::kMaxMessage, "a file of one chunk must fit in a lane");

// Walks a tree in sorted depth-first order and lists its files.
//
// The entry being visited is described by three buffers shared by the whole
// walk, `path_` (its clean path as the walk forms it, for texts), `name_`
// (its name relative to the root) and `system_` (the path the system calls
// take: the root as given and the relative name); each level appends its
// entry's name and cuts it off again, so memory holds one path of each, not
// one per level. The system is given the root as spelled because a
// symbolic link before a ".." in it leads elsewhere than the clean path.
//
// Small regular files (one chunk or less) are read whole into the line
// writer's engine, which batches them. Anything that is streamed instead (a
// larger file, a link, pipe or device), an error and the end of the walk
// first write every line still in hand.
class Walker {
 public:
  Walker(FileSystem& fs, Output& out, const std::string& root)
      : fs_(fs), writer_(out), root_(root), prefix_(fs.entryPrefix(root)) {}

  // Visits the root, whose status is `kind`.
  Result<void> walk(FileKind kind) {
    path_ = root_;
    system_ = root_;
    if (kind != FileKind::Directory) {
      // A root that is not a directory (a link to one) is listed as ".".
      name_.assign(1, '.');
      return visitFile(kind, false);
    }
    return visitDir(false);
  }

  // Finishes every digest in hand and writes the waiting lines.
  void flush() { writer_.flush(); }

 private:
  // `typed`: the entry's kind came from its directory's listing and its
  // status was never queried. The query is made only when the entry cannot
  // be opened, so that a failure reads exactly as if the query had come
  // first: a name that cannot even be queried is reported as such.
  Result<void> openFailure(bool typed, Error err) const {
    if (typed)
      if (auto kind = fs_.statNoFollow(system_, path_); !kind)
        return std::unexpected(std::move(kind.error()));
    return std::unexpected(std::move(err));
  }

  Result<void> visitDir(bool typed) {
    auto entries = fs_.readDirEntries(system_, path_);  // the directory is closed again here
    if (!entries) return openFailure(typed, std::move(entries.error()));
    // Byte order: std::string compares as unsigned char.
    std::sort(entries->begin(), entries->end(),
              [](const DirEntry& x, const DirEntry& y) { return x.name < y.name; });
    const std::size_t pathLength = path_.size(), nameLength = name_.size(),
                      systemLength = system_.size();
    // Entries directly in the root are joined and cleaned; below them every
    // path is already clean and a name is one plain element, so joining is
    // appending, with the same result.
    const bool atRoot = nameLength == 0;
    for (const DirEntry& e : *entries) {
      if (atRoot) {
        path_ = joinPath(root_, e.name);
        system_.assign(prefix_).append(e.name);
      } else {
        path_.append(1, kPathSeparator).append(e.name);
        system_.append(1, kPathSeparator).append(e.name);
        name_ += kPathSeparator;
      }
      name_ += e.name;
      Result<void> done;
      if (e.kind) {
        done = *e.kind == FileKind::Directory ? visitDir(true) : visitFile(*e.kind, true);
      } else {
        auto kind = fs_.statNoFollow(system_, path_);
        if (!kind) return std::unexpected(std::move(kind.error()));
        done = *kind == FileKind::Directory ? visitDir(false) : visitFile(*kind, false);
      }
      if (!done) return done;
      if (!atRoot) {
        path_.resize(pathLength);
        system_.resize(systemLength);
      }
      name_.resize(nameLength);
    }
    if (atRoot) path_ = system_ = root_;
    return {};
  }

  // Digests a non-directory entry and writes (or queues) its listing line.
  // Links are not followed by the walk, but opening one reaches its target.
  Result<void> visitFile(FileKind kind, bool typed) {
    if (kind != FileKind::Regular) {
      // A link, pipe or device may keep a read waiting: nothing stays in
      // hand while it is read.
      flush();
      auto file = fs_.open(system_, OpenMode::NoWait, path_);
      if (!file) return openFailure(typed, wrapError(name_, std::move(file.error())));
      Md5 state;
      if (auto done = feedFile(**file, state); !done)
        return std::unexpected(wrapError(name_, std::move(done.error())));
      writer_.writeStreamed(name_, state);
      return {};
    }

    std::uint8_t* slot = writer_.slot();
    auto first = fs_.readFirstChunk(system_, OpenMode::NoWait, path_, {slot, kChunkSize});
    if (!first) return openFailure(typed, wrapError(name_, std::move(first.error())));
    if (!first->size) return std::unexpected(wrapError(name_, std::move(first->size.error())));
    if (!first->rest) {
      writer_.submit(name_, *first->size);
      return {};
    }

    // A whole chunk, and maybe more: streamed, once the lines in hand are out.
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
  const std::string prefix_;  // what reaches an entry of the root through it as given
  std::string path_;          // the entry being visited, as the walk forms its path
  std::string name_;          // its name relative to the root; empty for the root
  std::string system_;        // the path that reaches it: the root as given, then name_
};

}  // namespace

Result<void> hashDir(FileSystem& fs, Output& out, const std::string& root) {
  std::string line = root;
  line += '\n';
  out.write(line);
  auto kind = fs.statNoFollow(root, root);
  if (!kind) return std::unexpected(std::move(kind.error()));
  Walker walker(fs, out, root);
  auto done = walker.walk(*kind);
  walker.flush();  // the lines before an error come out before it
  return done;
}

}  // namespace hashwick
