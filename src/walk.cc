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
    if (kind != FileKind::Directory) return visitFile(path);
    auto names = readDirNames(path);  // the directory is closed again here
    if (!names) return std::unexpected(std::move(names.error()));
    // Byte order: std::string compares as unsigned char.
    std::sort(names->begin(), names->end());
    for (const std::string& name : *names) {
      std::string entry = joinPath(path, name);
      auto entryKind = statNoFollow(entry);
      if (!entryKind) return std::unexpected(std::move(entryKind.error()));
      if (auto done = descend(entry, *entryKind); !done) return done;
    }
    return {};
  }

 private:
  // Digests a non-directory entry and writes its listing line. Links are
  // not followed by the walk, but opening one reaches its target.
  Result<void> visitFile(const std::string& path) {
    std::string name = relativePath(cleanRoot_, path).value_or(path);
    auto digest = hashFile(path, OpenMode::NoWait);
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
