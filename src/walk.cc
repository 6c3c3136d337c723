#include "walk.h"

#include <algorithm>
#include <vector>

#include "digest.h"
#include "fs.h"
#include "path.h"

namespace hashwick {

namespace {

// Where an entry is, as the path used to reach it and as its name relative
// to the walk's root.
struct Place {
  std::string path;
  std::string name;
  bool clean = true;  // `path` is already in cleanPath's form
};

class Walker {
 public:
  explicit Walker(const std::string& root) : cleanRoot_(cleanPath(root)) {}

  // Descends into the root, whose status is `kind`.
  Result<void> descend(const std::string& root, FileKind kind) {
    Place place{root, relativePath(cleanRoot_, root).value_or(root), false};
    if (kind != FileKind::Directory) return visitFile(place, false);
    place.name.clear();  // names below the root start afresh
    return visitDir(place, false);
  }

 private:
  // The place of `name` inside the directory at `dir`. Below the root,
  // every path is clean and every name a plain element, so joining is
  // appending; the result is what joinPath and relativePath would give.
  static Place child(const Place& dir, const std::string& name) {
    Place p;
    if (!dir.clean || dir.path == "." || dir.path == "/")
      p.path = joinPath(dir.path, name);
    else
      p.path.append(dir.path).append(1, '/').append(name);
    if (!dir.name.empty()) p.name.append(dir.name).append(1, '/');
    p.name += name;
    return p;
  }

  // `typed`: the entry's type came from its directory's listing, and its
  // status was never queried. The query is made only when the entry cannot
  // be opened, so that the failure reads exactly as if the query had come
  // first: a name that cannot even be queried is reported as such.
  static Result<void> openFailure(const std::string& path, bool typed, Error err) {
    if (typed)
      if (auto kind = statNoFollow(path); !kind) return std::unexpected(std::move(kind.error()));
    return std::unexpected(std::move(err));
  }

  Result<void> visitDir(const Place& dir, bool typed) {
    auto entries = readDirEntries(dir.path);  // the directory is closed again here
    if (!entries) return openFailure(dir.path, typed, std::move(entries.error()));
    // Byte order: std::string compares as unsigned char.
    std::sort(entries->begin(), entries->end(),
              [](const DirEntry& x, const DirEntry& y) { return x.name < y.name; });
    for (const DirEntry& e : *entries) {
      const Place entry = child(dir, e.name);
      Result<void> done;
      switch (e.type) {
        case EntryType::Directory:
          done = visitDir(entry, true);
          break;
        case EntryType::Other:
          done = visitFile(entry, true);
          break;
        case EntryType::Unknown: {
          auto kind = statNoFollow(entry.path);
          if (!kind) return std::unexpected(std::move(kind.error()));
          done = *kind == FileKind::Directory ? visitDir(entry, false) : visitFile(entry, false);
          break;
        }
      }
      if (!done) return done;
    }
    return {};
  }

  // Digests a non-directory entry and writes its listing line. Links are
  // not followed by the walk, but opening one reaches its target.
  Result<void> visitFile(const Place& place, bool typed) {
    const std::string& path = place.path;
    std::string name = place.name;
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
