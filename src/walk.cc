#include "walk.h"

#include <algorithm>
#include <vector>

#include "digest.h"
#include "fs.h"
#include "path.h"

namespace hashwick {

namespace {

class Walker {
 public:
  explicit Walker(const std::string& root) : cleanRoot_(cleanPath(root)) {}

  // Descends into `path`, whose status is `kind`.
  Result<void> descend(const std::string& path, FileKind kind) {
    return kind == FileKind::Directory ? visitDir(path, false) : visitFile(path, false);
  }

 private:
  // `typed`: the entry's type came from its directory's listing, and its
  // status was never queried. The query is made only when the entry cannot
  // be opened, so that the failure reads exactly as if the query had come
  // first: a name that cannot even be queried is reported as such.
  static Result<void> openFailure(const std::string& path, bool typed, Error err) {
    if (typed)
      if (auto kind = statNoFollow(path); !kind) return std::unexpected(std::move(kind.error()));
    return std::unexpected(std::move(err));
  }

  Result<void> visitDir(const std::string& path, bool typed) {
    auto entries = readDirEntries(path);  // the directory is closed again here
    if (!entries) return openFailure(path, typed, std::move(entries.error()));
    // Byte order: std::string compares as unsigned char.
    std::sort(entries->begin(), entries->end(),
              [](const DirEntry& x, const DirEntry& y) { return x.name < y.name; });
    for (const DirEntry& e : *entries) {
      const std::string entry = joinPath(path, e.name);
      Result<void> done;
      switch (e.type) {
        case EntryType::Directory:
          done = visitDir(entry, true);
          break;
        case EntryType::Other:
          done = visitFile(entry, true);
          break;
        case EntryType::Unknown:
          auto kind = statNoFollow(entry);
          if (!kind) return std::unexpected(std::move(kind.error()));
          done = descend(entry, *kind);
          break;
      }
      if (!done) return done;
    }
    return {};
  }

  // Digests a non-directory entry and writes its listing line. Links are
  // not followed by the walk, but opening one reaches its target.
  Result<void> visitFile(const std::string& path, bool typed) {
    std::string name = relativePath(cleanRoot_, path).value_or(path);
    Result<std::string> digest;
    {
      auto file = InputFile::open(path, OpenMode::NoWait);
      if (!file) return openFailure(path, typed, wrapError(name, std::move(file.error())));
      digest = hashOpenFile(*file);
    }  // closed before its line is written
    if (!digest) return std::unexpected(wrapError(name, std::move(digest.error())));
    name += ':';
    name += *digest;
    name += '\n';
    writeOut(name);
    return {};
  }

  const std::string cleanRoot_;
};

}  // namespace

Result<void> hashDir(const std::string& root) {
  std::string line = root;
  line += '\n';
  writeOut(line);
  auto kind = statNoFollow(root);
  if (!kind) return std::unexpected(std::move(kind.error()));
  return Walker(root).descend(root, *kind);
}

}  // namespace hashwick
