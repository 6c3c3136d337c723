// SPDX-License-Identifier: MIT
#include "fs-memory.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "digest.h"
#include "path.h"

namespace hashwick {

namespace {

// The reason given wherever a look-up finds no entry, whether the name never existed, was removed,
// or the current directory itself is gone.
constexpr const char* kMissing = "No such file or directory";

// `path` goes in as the caller spells it, so "d//f" stays "d//f" in the text although key() looks
// it up as "d/f".
Error failure(std::string_view op, std::string_view path, std::string_view reason) {
  std::string text(op);
  text.append(1, ' ').append(path).append(": ").append(reason);
  return Error{std::move(text)};
}

// "a//b/./c/" becomes "a/b/c", and so does "a\b\c" where the backslash is
// the separator: the walk joins names with the platform's separator, and
// tests spell paths with "/". Elsewhere a backslash is part of a name.
std::string key(std::string_view path) {
  // find_first_of takes this as a C string, so the closing '\0' ends the set rather than being a
  // separator. Where kPathSeparator is '/' too, the set just holds it twice.
  constexpr char kSeparators[] = {'/', kPathSeparator, '\0'};
  std::string out;
  std::size_t i = 0;
  // With i equal to the size, substr gives an empty element, which is skipped, so "" and "a/" need
  // no case of their own. At the last element j is the size, and i = j + 1 ends the loop. An
  // element ".." is not resolved but kept like a name.
  while (i <= path.size()) {
    std::size_t j = path.find_first_of(kSeparators, i);
    if (j == std::string_view::npos) j = path.size();
    const std::string_view element = path.substr(i, j - i);
    if (!element.empty() && element != ".") {
      if (!out.empty()) out += '/';
      out += element;
    }
    i = j + 1;
  }
  return out;
}

class MemoryFile final : public InputFile {
 public:
  MemoryFile(const MemoryFileSystem::Entry& entry, std::string_view shown)
      : entry_(entry), shown_(shown) {
    // A directory opens as a file, as on POSIX, but cannot be read.
    if (entry_.kind == FileKind::Directory) entry_.readFailure = "Is a directory";
  }

  // Reads stop short of readFailureAt, so pos_ lands exactly on it and the next read fails. With
  // readFailureAt 5000 and readLimit 1000, five large reads give 1000 bytes each and the sixth
  // fails. An offset past the end of the data is never reached, and the file then ends as usual.
  Result<std::size_t> read(void* buffer, std::size_t size) override {
    std::size_t end = entry_.data.size();
    if (entry_.readFailure) {
      if (pos_ == entry_.readFailureAt)
        return std::unexpected(failure("read", shown_, *entry_.readFailure));
      end = std::min(end, entry_.readFailureAt);
    }
    // pos_ never passes `end`, so the subtraction cannot wrap around.
    const std::size_t n = std::min({size, entry_.readLimit, end - pos_});
    // A read of no bytes into a buffer with room is the end of the file, where a change is told. A
    // read of size 0 proves nothing about the end, so it is let through.
    if (n == 0 && size != 0 && watched_ && entry_.changesWhileRead)
      return std::unexpected(failure("read", shown_, kChangedWhileRead));
    std::memcpy(buffer, entry_.data.data() + pos_, n);
    pos_ += n;
    return n;
  }

  Result<void> watch() override {
    watched_ = true;
    return {};
  }

 private:
  // Being a copy, it can also take the directory's read failure in the constructor without marking
  // the tree's own entry, and faults set on the entry after the open do not show here.
  MemoryFileSystem::Entry entry_;  // a copy: the name may vanish meanwhile
  const std::string shown_;
  std::size_t pos_ = 0;
  bool watched_ = false;
};

}  // namespace

// An entry already there is given back with its old kind, whatever `kind` asks for. Otherwise the
// parents are made first, by recursion through addDir that ends at the top "", which the
// constructor put in place: "a/b" in an empty tree makes "a" with id 1, then "a/b" with id 2. Each
// new name goes into its parent's `names` as well as into entries_, and the two must stay in step.
// References handed out earlier stay valid, as a std::map does not move its elements.
MemoryFileSystem::Entry& MemoryFileSystem::add(const std::string& path, FileKind kind) {
  const std::string k = key(path);
  if (Entry* e = find(k)) return *e;
  const std::size_t slash = k.rfind('/');
  const std::string parent = slash == std::string::npos ? "" : k.substr(0, slash);
  addDir(parent).names.push_back(k.substr(slash + 1));
  Entry& e = entries_[k];
  e.kind = kind;
  e.id = nextId_++;
  return e;
}

MemoryFileSystem::Entry& MemoryFileSystem::addDir(const std::string& path) {
  return add(path, FileKind::Directory);
}

MemoryFileSystem::Entry& MemoryFileSystem::addFile(const std::string& path, std::string data,
                                                   FileKind kind) {
  Entry& e = add(path, kind);
  e.data = std::move(data);
  return e;
}

// Cleaning a key again gives the same key, so callers may pass either a path or a key.
MemoryFileSystem::Entry* MemoryFileSystem::find(const std::string& path) {
  auto it = entries_.find(key(path));
  return it == entries_.end() ? nullptr : &it->second;
}

namespace {

std::string parentOf(const std::string& k) {
  const std::size_t slash = k.rfind('/');
  return slash == std::string::npos ? "" : k.substr(0, slash);
}

// Without a slash, rfind gives npos, and npos + 1 wraps to 0, so the whole key is the element.
std::string lastElement(const std::string& k) { return k.substr(k.rfind('/') + 1); }

// Whether `k` is `top` or below it.
bool within(const std::string& k, const std::string& top) {
  // The slash test keeps "ab" from counting as below "a". Indexing is in range there, since a key
  // that starts with `top` and differs from it is longer.
  return top.empty() || k == top || (k.starts_with(top) && k[top.size()] == '/');
}

}  // namespace

// Whatever stands at `to` goes first, since merge would leave behind an entry whose key is taken.
// The entries themselves are moved, so their ids stay the same. The parent of `from` must exist,
// while a missing parent of `to` is created.
void MemoryFileSystem::move(const std::string& from, const std::string& to) {
  const std::string f = key(from), t = key(to);
  remove(t);
  std::map<std::string, Entry> moved;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (within(it->first, f)) {
      // Renamed entries are held apart until the loop ends, so it cannot come upon them under
      // their new keys.
      moved.emplace(t + it->first.substr(f.size()), std::move(it->second));
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  entries_.merge(moved);
  std::erase(at(parentOf(f)).names, lastElement(f));
  addDir(parentOf(t)).names.push_back(lastElement(t));
  // With the current directory "a/b/c", moving "a/b" to "x" leaves it at "x/c".
  if (current_ && within(*current_, f)) current_ = t + current_->substr(f.size());
}

void MemoryFileSystem::remove(const std::string& path) {
  const std::string k = key(path);
  if (find(k) == nullptr) return;
  std::erase_if(entries_, [&](const auto& e) { return within(e.first, k); });
  std::erase(at(parentOf(k)).names, lastElement(k));
  // From here calls that go through reach() find nothing, even if the same path is added again,
  // until endWalk() goes back to the top.
  if (current_ && within(*current_, k)) current_.reset();
}

void MemoryFileSystem::beforeReaching(const std::string& path, std::function<void()> change) {
  changes_.emplace_back(key(path), std::move(change));
}

// Callers must use the key returned, not work one out beforehand, because a waiting change may
// move the current directory. A call made when that directory is already gone is not recorded.
std::optional<std::string> MemoryFileSystem::reach(std::string_view call, const std::string& path) {
  if (!current_) return std::nullopt;
  const std::string k = key(*current_ + "/" + path);
  calls_.push_back(std::string(call) + ' ' + path);
  for (auto it = changes_.begin(); it != changes_.end(); ++it) {
    if (it->first == k) {
      // Taken out of the list before it runs, so it runs once and may itself call beforeReaching.
      // The iterator is not used again, and at most one change runs per call: a second one for the
      // same path waits for the next.
      const auto change = std::move(it->second);
      changes_.erase(it);
      change();
      // The path is looked up after the change, from where the current
      // directory is now.
      if (!current_) return std::nullopt;
      return key(*current_ + "/" + path);
    }
  }
  return k;
}

Result<FileKind> MemoryFileSystem::statFollow(const std::string& path) {
  const auto k = reach("stat", path);
  const Entry* e = k ? find(*k) : nullptr;
  if (e == nullptr) return std::unexpected(failure("stat", path, kMissing));
  return e->kind;
}

PathStatus MemoryFileSystem::statPath(const char* path) {
  const auto k = reach("stat", path);
  const Entry* e = k ? find(*k) : nullptr;
  if (e == nullptr) return {PathStatus::State::Missing};
  // The 0 beside the id is the same for all entries, here and in currentDir, so the id alone tells
  // them apart.
  return {PathStatus::State::Found, e->kind, e->data.size(), 0, e->id};
}

Result<FileKind> MemoryFileSystem::statNoFollow(const std::string& path, std::string_view shown) {
  const auto k = reach("Lstat", path);
  const Entry* e = k ? find(*k) : nullptr;
  if (e == nullptr) return std::unexpected(failure("Lstat", shown, kMissing));
  return e->kind;
}

// Something that is not a directory is a result with a state and a failure text, while a missing
// name or a set fault is an error. The current directory changes only at the end, so none of these
// outcomes moves it.
Result<DirContents> MemoryFileSystem::enterDir(const std::string& path, std::string_view shown,
                                               std::uint64_t marked) {
  const auto k = reach("enterDir", path);
  if (!k) return std::unexpected(failure("open", shown, kMissing));
  Entry* dir = find(*k);
  if (dir == nullptr) return std::unexpected(failure("open", shown, kMissing));
  DirContents contents;
  contents.entries = DirEntries(marked);
  if (dir->kind != FileKind::Directory) {
    // Links are not followed: a link, like a file, is no directory.
    contents.state = DirContents::State::NotADirectory;
    contents.failure = failure(
        "open", shown,
        dir->kind == FileKind::Regular ? "Not a directory" : "Too many levels of symbolic links");
    return contents;
  }
  if (dir->openFailure) return std::unexpected(failure("open", shown, *dir->openFailure));
  if (dir->listFailure) return std::unexpected(failure("readdir", shown, *dir->listFailure));
  // Newest first: not in byte order, so the walk's sorting shows.
  std::vector<std::string> gone;
  // Vanishing children are only noted here, since remove() erases from the very `names` being
  // walked. They stay in the listing given back, so the caller meets names that are gone when it
  // reaches them.
  for (auto it = dir->names.rbegin(); it != dir->names.rend(); ++it) {
    const std::string child = k->empty() ? *it : *k + '/' + *it;
    const Entry& e = entries_.at(child);
    contents.entries.add(*it, e.typed ? std::optional<FileKind>(e.kind) : std::nullopt, e.id);
    if (e.vanishesWhenListed) gone.push_back(child);
  }
  for (const std::string& child : gone) remove(child);
  // An empty directory is not entered: the current directory stays where it was, and there is
  // nothing to climb out of.
  if (!contents.entries.empty()) {
    contents.state = DirContents::State::Entered;
    current_ = *k;
  }
  return contents;
}

Result<DirId> MemoryFileSystem::currentDir(std::string_view shown) {
  const Entry* e = current_ ? find(*current_) : nullptr;
  if (e == nullptr) return std::unexpected(failure("Lstat", shown, kMissing));
  return DirId{0, e->id};
}

Result<void> MemoryFileSystem::climb(const std::string& up) {
  if (!current_) return std::unexpected(failure("chdir", up, kMissing));
  // The parent is taken from where the directory is now, so after a move this climbs to the new
  // parent. `up` serves only the error text. At the top, parentOf gives "" again.
  current_ = parentOf(*current_);
  return {};
}

void MemoryFileSystem::endWalk() { current_ = ""; }

Result<std::unique_ptr<InputFile>> MemoryFileSystem::open(const std::string& path, OpenMode,
                                                          std::string_view shown) {
  const auto k = reach("open", path);
  const Entry* e = k ? find(*k) : nullptr;
  if (e == nullptr) return std::unexpected(failure("open", shown, kMissing));
  if (e->openFailure) return std::unexpected(failure("open", shown, *e->openFailure));
  // Comes after the open failure, so an entry with both faults set reports the failure and does
  // not throw.
  if (e->outOfMemory) throw std::bad_alloc();
  return std::make_unique<MemoryFile>(*e, shown);
}

void MemoryFileSystem::readFirstChunks(std::span<const BatchFile> files, OpenMode mode,
                                       std::span<BatchChunk> chunks) {
  for (std::size_t i = 0; i < files.size(); ++i) {
    BatchChunk& chunk = chunks[i];
    // The default state stands for undecided, and each `continue` on a failure leaves it so.
    chunk = {};
    const std::span<std::uint8_t> buffer = files[i].buffer;
    std::unique_ptr<InputFile> file;
    try {
      const std::string name(files[i].name);
      auto opened = open(name, mode, name);
      if (!opened) continue;
      file = std::move(*opened);
    } catch (const std::bad_alloc&) {
      continue;  // left to readFirstChunk, which runs out of memory as ever
    }
    auto n = file->read(buffer.data(), buffer.size());
    if (!n) continue;
    // A full buffer is not taken for the end, as readFirstChunk does not
    // take it: the file is read on, and watched.
    if (*n == buffer.size()) {
      chunk = {BatchChunk::State::Long, 0, {}};
      continue;
    }
    // A short first read may be a limited read rather than the end, so one more byte is asked for.
    // A 100-byte file read 7 bytes at a time gives 7 and then 1, and stays undecided; without the
    // limit, and with a larger buffer, it gives 100 and then 0, and is Whole.
    std::uint8_t next;
    auto more = file->read(&next, 1);
    if (more && *more == 0) chunk = {BatchChunk::State::Whole, *n, {}};
  }
}

std::size_t MemoryFileSystem::hashSideBySide(std::span<const SideBySideFile> files,
                                             std::span<SideBySideDigest> digests,
                                             const SideBySideSettled& settled) {
  if (!sideBySide) return 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    SideBySideDigest& digest = digests[i];
    digest = {};
    const auto k = reach("sideBySide", files[i].path);
    const Entry* e = k ? find(*k) : nullptr;
    // These return without calling `settled`. The size must exceed kChunkSize, so a file of
    // exactly one chunk is left undecided too.
    if (e == nullptr || e->kind != FileKind::Regular || e->data.size() <= kChunkSize ||
        e->openFailure || e->outOfMemory || e->readLimit < kChunkSize ||
        (e->readFailure && e->readFailureAt < kChunkSize))
      return i + 1;
    // A failure exactly at the size counts, because the read that would find the end is the one
    // that fails: for 100000 bytes, an offset of 100000 fails and 100001 is never reached. Where
    // both faults are set, the read failure is the one told, as in MemoryFile::read.
    if ((e->readFailure && e->readFailureAt <= e->data.size()) || e->changesWhileRead) {
      digest.state = SideBySideDigest::State::Failed;
      digest.error =
          failure("read", files[i].shown, e->readFailure ? *e->readFailure : kChangedWhileRead);
      if (!settled(i)) return i + 1;
      continue;
    }
    digest.state = SideBySideDigest::State::Done;
    digest.digest = md5(e->data);
    digest.size = e->data.size();
    // The digest is filled in before `settled` hears of it, and the count returned includes this
    // file.
    if (!settled(i)) return i + 1;
  }
  return files.size();
}

}  // namespace hashwick
