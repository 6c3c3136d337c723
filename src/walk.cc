#include "walk.h"

#include <algorithm>
#include <deque>
#include <vector>

#include "digest.h"
#include "fs.h"
#include "md5-multi.h"
#include "md5.h"
#include "path.h"

namespace hashwick {

namespace {

static_assert(kChunkSize == Md5Multi::kMaxMessage, "a file of one chunk must fit in a lane");

// Small regular files (one chunk or less) are read whole, one after the
// other, and their bytes wait in the lanes of the multi-buffer engine; their
// listing lines go out in walk order, a lane-count's worth at a time, as
// soon as they and every line before them have their digests. Anything
// that is streamed instead (a larger file, a link, pipe or device), an
// error and the end of the walk first write every line still in hand.
class Walker {
 public:
  explicit Walker(const std::string& root) : cleanRoot_(cleanPath(root)) {}

  // Descends into `path`, whose status is `kind` and whose name relative
  // to the root is `relative` (empty for the root itself).
  Result<void> descend(const std::string& path, FileKind kind, const std::string& relative) {
    if (kind != FileKind::Directory) {
      if (relative.empty()) return visitFile(path, kind, rootName(path));
      return visitFile(path, kind, relative);
    }
    auto names = readDirNames(path);  // the directory is closed again here
    if (!names) return std::unexpected(std::move(names.error()));
    // Byte order: std::string compares as unsigned char.
    std::sort(names->begin(), names->end());
    for (const std::string& name : *names) {
      // Below the root, a walk path is already clean and a name is one
      // plain element, so both joins are plain concatenations.
      std::string entry = relative.empty() ? joinPath(path, name) : path + kPathSeparator + name;
      std::string entryRelative = relative.empty() ? name : relative + kPathSeparator + name;
      auto entryKind = statNoFollow(entry);
      if (!entryKind) return std::unexpected(std::move(entryKind.error()));
      if (auto done = descend(entry, *entryKind, entryRelative); !done) return done;
    }
    return {};
  }

  // Finishes every digest in hand and writes the waiting lines.
  void flush() {
    multi_.drain();
    collect();
    if (!out_.empty()) writeOut(out_);
    out_.clear();
    outLines_ = 0;
  }

 private:
  // Digests a non-directory entry and writes (or queues) its listing line.
  // Links are not followed by the walk, but opening one reaches its target.
  Result<void> visitFile(const std::string& path, FileKind kind, std::string name) {
    name += ':';
    if (kind != FileKind::Regular) {
      // A link, pipe or device may keep a read waiting: nothing stays
      // in hand while it is read.
      flush();
      auto digest = hashFile(path, OpenMode::NoWait);
      if (!digest) return std::unexpected(wrapError(withoutColon(name), std::move(digest.error())));
      writeLine(name, *digest);
      return {};
    }

    auto file = InputFile::open(path, OpenMode::NoWait);
    if (!file) return std::unexpected(wrapError(withoutColon(name), std::move(file.error())));
    std::uint8_t* slot = multi_.slot();
    std::size_t size = 0;
    while (size < kChunkSize) {
      auto n = file->read(slot + size, kChunkSize - size);
      if (!n) return std::unexpected(wrapError(withoutColon(name), std::move(n.error())));
      if (*n == 0) {
        multi_.submit(size);
        waiting_.push_back(std::move(name));
        collect();
        if (outLines_ >= multi_.lanes()) flush();
        return {};
      }
      size += *n;
    }

    // A whole chunk, and maybe more: streamed, once the lines in hand are out.
    Md5 state;
    state.update(slot, size);
    flush();
    if (auto done = feedFile(*file, state); !done)
      return std::unexpected(wrapError(withoutColon(name), std::move(done.error())));
    writeLine(name, digestText(state.finish()));
    return {};
  }

  // The name a root that is not a directory is listed under.
  std::string rootName(const std::string& path) const {
    return relativePath(cleanRoot_, path).value_or(path);
  }

  static std::string_view withoutColon(const std::string& name) {
    return std::string_view(name).substr(0, name.size() - 1);
  }

  void writeLine(std::string& name, const std::string& digest) {
    name += digest;
    name += '\n';
    writeOut(name);
  }

  // Moves the lines whose digests are done, in walk order, to the output.
  void collect() {
    while (auto digest = multi_.take()) {
      out_ += waiting_.front();
      out_ += digestText(*digest);
      out_ += '\n';
      waiting_.pop_front();
      ++outLines_;
    }
  }

  const std::string cleanRoot_;
  Md5Multi multi_;
  std::deque<std::string> waiting_;  // "name:" of each file in the engine, in walk order
  std::string out_;                  // finished lines not yet written
  std::size_t outLines_ = 0;
};

}  // namespace

Result<void> hashDir(const std::string& root) {
  std::string line = root;
  line += '\n';
  writeOut(line);
  auto kind = statNoFollow(root);
  if (!kind) return std::unexpected(std::move(kind.error()));
  Walker walker(root);
  auto done = walker.descend(root, *kind, std::string());
  walker.flush();  // the lines before an error come out before it
  return done;
}

}  // namespace hashwick
