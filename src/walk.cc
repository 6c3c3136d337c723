// SPDX-License-Identifier: MIT
#include "walk.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <new>
#include <optional>
#include <vector>

#include "digest.h"
#include "escape.h"
#include "listing.h"
#include "path.h"
#include "progress.h"

namespace hashwick {

namespace {

static_assert(kChunkSize == Md5Multi::kMaxMessage, "a file of one chunk must fit in a lane");

// How many entries ahead of the one being visited its name is fetched.
constexpr std::size_t kFetchAhead = 32;

// How many names are looked up ahead of their opens at a time, where that
// pays (FileSystem::lookUpAhead).
constexpr std::size_t kLookAhead = 16;

// How many files of a directory, after a file longer than one chunk, are
// given to be read side by side at the most (FileSystem::hashSideBySide).
constexpr std::size_t kSideBySideRun = 256;

// What visiting an entry came to, when no error ended it: the entry is
// listed or entered, or it is of another kind now than the walk took it
// for (a directory swapped for a file or a link, or the other way round)
// and is to be visited again as what it is now (`changedTo`).
struct Visited {
  std::optional<FileKind> changedTo;
};

Result<Visited> done() { return Visited{}; }

// Walks a tree in sorted depth-first order and lists its files.
//
// The walk enters each directory it lists (FileSystem::enterDir) and opens
// its entries by their names, so no path the system is given grows with
// the depth, and a directory swapped for a link after its parent was
// listed is never walked into. It keeps its own stack of directories, on
// the heap: the depth of a tree is bounded by memory alone.
//
// The entry being visited is described by three buffers shared by the whole
// walk, named as FileSystem names them: `shown_` (its clean path as the
// walk forms it, for texts), `name_` (its name relative to the root, for
// its line) and `path_` (what the system calls take: the root as given,
// then an entry's name in the current directory); each level appends its
// entry's name and cuts it off again, so memory holds one path of each, not
// one per level. The system is given the root as spelled because a symbolic
// link before a ".." in it leads elsewhere than the clean path.
//
// An entry whose kind changed between its directory's listing and its
// visit is visited as what it is now, so the listing is the one the walk
// would give had the change come before: the change shows when the entry
// is opened (a directory opened as a file cannot be read, a link or file
// does not open as a directory), and only then is its status queried.
//
// Small regular files go to the line writer's lanes (ListingWriter);
// anything streamed instead, an error and the end of the walk first write
// every line in hand; after a file longer than one chunk, the regular files
// after it in its directory are read side by side
// (FileSystem::hashSideBySide). How each kind of file is read and watched
// is the digest module's (digest.h).
class Walker {
 public:
  Walker(FileSystem& fs, Output& out, const std::string& root)
      : fs_(fs),
        mostInBatch_(std::clamp<std::size_t>(fs.batchFiles(), 1, kBatchFiles)),
        writer_(out, mostInBatch_ - 1),
        root_(root),
        outputFile_(out.file()) {
    if (activeProgress != nullptr) activeProgress->setName(&shown_);
  }
  Walker(const Walker&) = delete;
  Walker& operator=(const Walker&) = delete;
  ~Walker() {
    if (activeProgress != nullptr) activeProgress->setName(nullptr);
  }

  // Visits the root, whose status is `kind`, and everything below it.
  Result<void> walk(FileKind kind) {
    shown_ = root_;
    path_ = root_;
    // A root that is not a directory (a link to one) is listed as ".".
    if (kind != FileKind::Directory) name_.assign(1, '.');
    isOutputFile_ = false;
    if (auto visited = visit(kind, false); !visited) return visited;
    while (!stack_.empty()) {
      Level& level = stack_.back();
      if (level.next == level.entries.size()) {
        shown_.resize(level.shownLength);
        stack_.pop_back();
        if (stack_.empty()) break;  // the root: the caller ends the walk
        if (auto left = fs_.leaveDir(stack_.back().id, shown_); !left) return left;
        continue;
      }
      const std::size_t index = level.next++;
      // A large directory's names lie in its block in the order the
      // system listed them, not in the walk's: the name of an entry a
      // batch or two ahead is fetched now, so that the opens of its batch
      // find it in the cache.
      if (index + kFetchAhead < level.entries.size())
        __builtin_prefetch(level.entries.cName(index + kFetchAhead));
      const std::string_view entry = level.entries.name(index);
      const std::optional<FileKind> kind = level.entries.kind(index);
      // Entries directly in the root are joined and cleaned; below them
      // every path is already clean and a name is one plain element, so
      // joining is appending, with the same result.
      if (stack_.size() == 1) {
        shown_ = joinPath(root_, entry);
        name_.clear();
      } else {
        shown_.resize(level.shownLength);
        shown_.append(1, kPathSeparator).append(entry);
        name_.resize(level.nameLength);
        name_ += kPathSeparator;
      }
      name_ += entry;
      path_.assign(entry);
      isOutputFile_ = level.entries.marked(index);
      Result<void> visited;
      if (kind == FileKind::Regular) {
        visited = visitListedFile(index);
      } else if (kind) {
        visited = visit(*kind, true);
      } else {
        auto kind = fs_.statNoFollow(path_, shown_);
        if (!kind) return std::unexpected(std::move(kind.error()));
        visited = visit(*kind, false);
      }
      if (!visited) return visited;
    }
    return {};
  }

  // Finishes every digest in hand and writes the waiting lines.
  void flush() { writer_.flush(); }

 private:
  // A directory the walk is in: its sorted entries (freed as the walk
  // leaves it), the next to visit, the lengths of shown_ and name_ that
  // name it, and its identity, taken once a directory below it is to be
  // entered.
  struct Level {
    DirEntries entries;
    std::size_t next = 0;
    std::size_t shownLength = 0;
    std::size_t nameLength = 0;
    DirId id;
    bool identified = false;  // whether `id` is known yet
    // Whether its files may be read side by side, once asked.
    std::optional<bool> sideBySide;
    // Whether names are looked up ahead of their opens here
    // (FileSystem::lookUpAhead), and the entry up to which they are.
    bool lookAhead = true;
    std::size_t lookedUp = 0;
  };

  // Files of one directory read side by side: entries `first` on of the
  // directory `depth` levels down the stack, their texts' names and what
  // came of each; `next` is the next one to take, and the lines of those
  // before `written` are out.
  struct Group {
    std::size_t depth = 0, first = 0, next = 0, written = 0;
    std::vector<std::string> shown;
    std::vector<SideBySideFile> files;
    std::vector<SideBySideDigest> digests;
  };

  // Regular files of one directory read ahead in one go: entries `first`
  // on of the directory `depth` levels down the stack, each into its slot
  // of the line writer, in order; `next` is the next one to take.
  struct Batch {
    std::size_t depth = 0, first = 0, next = 0;
    std::vector<BatchFile> files;
    std::vector<BatchChunk> chunks;
  };

  // Visits entry `index` of the directory the walk is in, a regular file
  // by the directory's listing: from a batch if one read it, or on its
  // own.
  Result<void> visitListedFile(std::size_t index) {
    if (const SideBySideDigest* digest = takeGrouped(index)) return visitGrouped(*digest);
    lookAhead(index);
    listedIndex_ = index;
    auto visited = visitListedAlone(index);
    listedIndex_.reset();
    return visited;
  }

  // Looks up the names of the regular files from entry `index` on, a few
  // at a time, where the file system says that pays.
  void lookAhead(std::size_t index) {
    Level& level = stack_.back();
    if (!level.lookAhead || index < level.lookedUp) return;
    const DirEntries& entries = level.entries;
    std::array<const char*, kLookAhead> names{};
    std::size_t count = 0;
    for (std::size_t i = index;
         i < entries.size() && count < kLookAhead && entries.kind(i) == FileKind::Regular; ++i)
      names[count++] = entries.cName(i);
    const std::size_t looked = fs_.lookUpAhead({names.data(), count});
    if (looked == 0) level.lookAhead = false;
    level.lookedUp = index + std::max<std::size_t>(looked, 1);
  }

  // The entry the group of files read side by side holds at `index`, if
  // the group holds it.
  const SideBySideDigest* takeGrouped(std::size_t index) {
    if (group_.depth != stack_.size() || group_.next != index ||
        index >= group_.first + group_.digests.size())
      return nullptr;
    return &group_.digests[group_.next++ - group_.first];
  }

  // Lists a file read side by side, or reads it on its own where that was
  // left undecided.
  Result<void> visitGrouped(const SideBySideDigest& digest) {
    if (digest.state == SideBySideDigest::State::Undecided) return visit(FileKind::Regular, true);
    return listGrouped(digest);
  }

  // Lists a file read side by side, unless its line is out already, or
  // ends the listing with its error.
  Result<void> listGrouped(const SideBySideDigest& digest) {
    if (digest.state == SideBySideDigest::State::Failed)
      return std::unexpected(wrapError(name_, digest.error));
    // (The rounds counted its bytes and the file as they read them.)
    if (&digest < group_.digests.data() + group_.written) return {};
    flush();
    writer_.writeStreamed(name_, digest.digest);
    return {};
  }

  // Writes the lines of the files read side by side whose digests are in,
  // as far as every one before them is: while the rounds go on, each as
  // soon as it can be. A line there is no memory for is left for the walk
  // to write when it reaches its file.
  void writeSettled(std::size_t dirNameLength) {
    const DirEntries& entries = stack_.back().entries;
    try {
      while (group_.written < group_.digests.size() &&
             group_.digests[group_.written].state == SideBySideDigest::State::Done) {
        std::string name = name_.substr(0, dirNameLength);
        if (stack_.size() > 1) name += kPathSeparator;
        name += entries.name(group_.first + group_.written);
        writer_.writeStreamed(name, group_.digests[group_.written].digest);
        ++group_.written;
      }
    } catch (const std::bad_alloc&) {
    }
  }

  // How many files from entry `index`, a regular file of the directory the
  // walk is in whose first chunk was full, may be read side by side: the
  // regular files from it on, where the file system can; 0 where fewer
  // than two.
  std::size_t groupable(std::size_t index) {
    Level& level = stack_.back();
    const DirEntries& entries = level.entries;
    std::size_t end = index;
    while (end < entries.size() && end - index < kSideBySideRun &&
           entries.kind(end) == FileKind::Regular && !entries.marked(end))
      ++end;
    if (end - index < 2) return 0;
    if (!level.sideBySide) level.sideBySide = fs_.readsSideBySide(".");
    return *level.sideBySide ? end - index : 0;
  }

  // Reads the `count` files from entry `index` on side by side (groupable).
  // False where the file system took none, or there is no memory for the
  // group: each is then read on its own, as it would be without groups.
  bool readGroup(std::size_t index, std::size_t count) {
    try {
      return groupFrom(index, count);
    } catch (const std::bad_alloc&) {
      group_.digests.clear();
      return false;
    }
  }

  bool groupFrom(std::size_t index, std::size_t count) {
    const Level& level = stack_.back();
    const DirEntries& entries = level.entries;
    const std::size_t end = index + count;
    group_.shown.clear();
    group_.files.clear();
    const std::string_view dir(shown_.data(), level.shownLength);
    for (std::size_t i = index; i < end; ++i)
      group_.shown.push_back(stack_.size() == 1 ? joinPath(root_, entries.name(i))
                                                : std::string(dir) + kPathSeparator +
                                                      std::string(entries.name(i)));
    for (std::size_t i = index; i < end; ++i)
      group_.files.push_back({entries.cName(i), group_.shown[i - index]});
    group_.digests.assign(end - index, {});
    group_.depth = stack_.size();
    group_.first = group_.next = index;
    group_.written = 0;
    const std::size_t nameLength = level.nameLength;
    // A file that failed ends the listing: nothing after it is wanted.
    const std::size_t taken = fs_.hashSideBySide(group_.files, group_.digests, [&](std::size_t i) {
      writeSettled(nameLength);
      return group_.digests[i].state != SideBySideDigest::State::Failed;
    });
    group_.digests.resize(taken);
    group_.written = std::min(group_.written, taken);
    // What a batch read of the files after this one is dropped: they are
    // the group's now, and the slots ahead stay free.
    if (taken != 0) batch_.chunks.clear();
    return taken != 0;
  }

  Result<void> visitListedAlone(std::size_t index) {
    const BatchChunk* chunk = takeBatched(index);
    if (chunk == nullptr) return visit(FileKind::Regular, true);
    if (chunk->state == BatchChunk::State::Whole) {
      writer_.submit(name_, chunk->size);
      counted(chunk->size);
      growBatches();
      return {};
    }
    if (chunk->state == BatchChunk::State::Other) {
      // Something else in the file's place: read as what it is, from the
      // descriptor its name gave; the files after it were left unread.
      std::unique_ptr<InputFile> file = std::move(batch_.chunks[index - batch_.first].rest);
      batch_.chunks.clear();
      auto streamed = streamOther(*file, true);
      if (!streamed) return std::unexpected(std::move(streamed.error()));
      return {};
    }
    // Read on its own, into its own slot, as it would be without batches.
    // The files after it keep what the batch read only if it took its
    // slot as a small or a streamed file does; anything else (a directory
    // in its place, entered now) drops them, to be read again.
    const bool more = batch_.next < batch_.first + batch_.chunks.size();
    std::uint8_t* const following = more ? writer_.slot(1) : nullptr;
    auto visited = visit(FileKind::Regular, true);
    if (following == nullptr || writer_.slot() != following) batch_.chunks.clear();
    return visited;
  }

  // What a batch made of entry `index`, the next entry of the directory
  // the walk is in; a new batch is read from it if none holds it. Null
  // where it is not read in a batch: batches are off for now, or it has no
  // regular file after it to go with.
  const BatchChunk* takeBatched(std::size_t index) {
    if (!batch_.chunks.empty() && batch_.depth == stack_.size() && batch_.next == index &&
        index < batch_.first + batch_.chunks.size())
      return &batch_.chunks[batch_.next++ - batch_.first];
    batch_.chunks.clear();
    if (batchSize_ < 2) return nullptr;
    // The run of regular files from here, up to the file the lines go to,
    // which is read on its own once every line before it is out.
    const DirEntries& entries = stack_.back().entries;
    std::size_t end = index;
    while (end < entries.size() && end - index < batchSize_) {
      if (entries.kind(end) != FileKind::Regular || entries.marked(end)) break;
      ++end;
    }
    if (end - index < 2) return nullptr;
    batch_.files.clear();
    for (std::size_t k = 0; k < end - index; ++k)
      batch_.files.push_back({entries.cName(index + k), {writer_.slot(k), kChunkSize}});
    batch_.chunks.clear();
    batch_.chunks.resize(end - index);
    fs_.readFirstChunks(batch_.files, OpenMode::RegularFile, batch_.chunks);
    batch_.depth = stack_.size();
    batch_.first = index;
    batch_.next = index + 1;
    return &batch_.chunks[0];
  }

  // Batches grow while files turn out small and go back to one file at a
  // time at a file longer than its first chunk: a batch reads such a file's
  // first chunk only to read it again, so a tree of large files costs what
  // it did without batches.
  void growBatches() { batchSize_ = std::min({mostInBatch_, writer_.ahead() + 1, 2 * batchSize_}); }

  // Visits path_ as what its status or its directory's listing (`typed`)
  // says it is; again as what it is now, for as long as that has changed.
  Result<void> visit(FileKind kind, bool typed) {
    for (;;) {
      auto visited = kind == FileKind::Directory ? enterDir(typed) : visitFile(kind, typed);
      if (!visited) return std::unexpected(std::move(visited.error()));
      const std::optional<FileKind> now = visited->changedTo;
      if (!now) return {};
      kind = *now;
      typed = false;
    }
  }

  // `typed`: the entry's kind came from its directory's listing and its
  // status was never queried. The query is made only when the entry cannot
  // be opened as that kind, so that a failure reads exactly as if the query
  // had come first: a name that cannot even be queried is reported as such,
  // and one that is of another kind now is visited as that.
  Result<Visited> openFailure(bool typed, Error err, FileKind listed = FileKind::Regular) {
    if (!typed) return std::unexpected(std::move(err));
    auto kind = fs_.statNoFollow(path_, shown_);
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (*kind != listed && (*kind == FileKind::Directory || listed == FileKind::Directory))
      return Visited{*kind};
    return std::unexpected(std::move(err));
  }

  // Reading a file that its directory's listing gave failed: a directory
  // now, if its status says so (visited as one), else `err`.
  Result<Visited> readFailure(bool typed, Error err) {
    if (typed)
      if (auto now = fs_.statNoFollow(path_, shown_); now && *now == FileKind::Directory)
        return Visited{*now};
    return std::unexpected(std::move(err));
  }

  // Lists the directory path_ and, if it has entries, enters it.
  Result<Visited> enterDir(bool typed) {
    // The way back: where the walk is now, before it goes below.
    if (!stack_.empty() && !stack_.back().identified) {
      auto id = fs_.currentDir(shown_.substr(0, stack_.back().shownLength));
      if (!id) return std::unexpected(std::move(id.error()));
      stack_.back().id = *id;
      stack_.back().identified = true;
    }
    auto dir = fs_.enterDir(path_, shown_, outputFile_.inode);
    if (!dir) return openFailure(typed, std::move(dir.error()), FileKind::Directory);
    if (dir->state == DirContents::State::NotADirectory)
      return openFailure(typed, std::move(dir->failure), FileKind::Directory);
    if (dir->state == DirContents::State::Listed) {
      if (dir->entries.empty()) return done();
      // Read but not entered (it cannot be searched): what the status
      // query of its first entry gives, as if the walk had gone on.
      dir->entries.sort();
      const std::string_view first = dir->entries.name(0);
      if (auto kind = fs_.statNoFollow(path_ + kPathSeparator + std::string(first),
                                       joinPath(shown_, first));
          !kind)
        return std::unexpected(std::move(kind.error()));
      return std::unexpected(std::move(dir->failure));
    }
    dir->entries.sort();
    stack_.push_back({std::move(dir->entries),
                      0,
                      shown_.size(),
                      name_.size(),
                      {},
                      false,
                      std::nullopt,
                      true,
                      0});
    return done();
  }

  // Whether the directory the walk is in, which holds the entry being
  // visited, is on the device of the file the lines go to. Asked only of
  // an entry with that file's inode number; true if it cannot be told.
  bool onOutputDevice() {
    const auto here = fs_.currentDir(shown_);
    return !here || here->device == outputFile_.device;
  }

  // A file listed, read to its end: `bytes` more were read with it than
  // the progress line has counted.
  static void counted(std::size_t bytes) {
    if (Progress* progress = activeProgress) progress->fileDone(bytes);
  }

  // Digests an open file that is not a regular file (a link's target, a
  // pipe or a device) from its start and writes its line.
  Result<Visited> streamOther(InputFile& file, bool typed) {
    // Its read may wait: nothing stays in hand while it is read.
    flush();
    auto digest = hashStream(file);
    if (!digest) return readFailure(typed, wrapError(name_, std::move(digest.error())));
    writer_.writeStreamed(name_, *digest);
    counted(0);
    return done();
  }

  // Digests a non-directory entry and writes (or queues) its listing line.
  // Links are not followed by the walk, but opening one reaches its target.
  Result<Visited> visitFile(FileKind kind, bool typed) {
    if (kind != FileKind::Regular) {
      auto file = fs_.open(path_, OpenMode::NoWait, shown_);
      if (!file) return openFailure(typed, wrapError(name_, std::move(file.error())), kind);
      return streamOther(**file, typed);
    }

    // The file the listing goes to (hashwick -r . > sums) holds every line
    // before its own when it is read, as it would in walk order.
    if (isOutputFile_ && onOutputDevice()) flush();
    std::uint8_t* slot = writer_.slot();
    auto first = fs_.readFirstChunk(path_, OpenMode::RegularFile, shown_, {slot, kChunkSize});
    if (!first) return openFailure(typed, wrapError(name_, std::move(first.error())));
    if (first->other) return streamOther(*first->rest, typed);
    if (!first->size) {
      Error err = wrapError(name_, std::move(first->size.error()));
      // A read that failed before any byte came may be of a directory
      // swapped in since the listing.
      if (first->readBefore == 0) return readFailure(typed, std::move(err));
      return std::unexpected(std::move(err));
    }
    if (!first->rest) {
      writer_.submit(name_, *first->size);
      counted(*first->size);
      growBatches();
      return done();
    }
    batchSize_ = 1;
    const std::size_t index = typed ? listedIndex_.value_or(kNotListed) : kNotListed;

    // A whole chunk, and maybe more: streamed, once the lines in hand are
    // out (the chunk is taken from the slot before they are).
    auto state = beginLongFile(*first->rest, {slot, *first->size});
    if (!state) return std::unexpected(wrapError(name_, std::move(state.error())));
    // The slot is free again: the next file's, unless a batch has read the
    // files after this one into the slots after it. (Kept, one buffer
    // serves a tree of large files, and stays in the processor's cache.)
    if (batch_.next < batch_.first + batch_.chunks.size()) writer_.skip();
    flush();
    if (activeProgress != nullptr) activeProgress->addBytes(*first->size);
    auto digest = finishStream(*first->rest, *state);
    first->rest.reset();
    if (!digest) return std::unexpected(wrapError(name_, std::move(digest.error())));
    writer_.writeStreamed(name_, *digest);
    counted(0);
    // Listed as a regular file and longer than a chunk: the regular files
    // after it in its directory, likely long too, are read side by side,
    // where they can be, none of them read yet.
    if (index != kNotListed && index + 1 < stack_.back().entries.size())
      if (const std::size_t count = groupable(index + 1)) {
        listedIndex_.reset();
        writer_.flush();
        readGroup(index + 1, count);
      }
    return done();
  }

  FileSystem& fs_;
  // The most files a batch reads: what both the build and the file system
  // allow; 1 for none, and then the line writer holds no slots for them.
  const std::size_t mostInBatch_;
  ListingWriter writer_;
  const std::string& root_;
  const FileNumber outputFile_;  // the file the lines go to, if known (Output::file)
  std::string shown_;            // the entry being visited, as the walk forms its path
  std::string name_;             // its name relative to the root; empty for the root
  std::string path_;             // what reaches it: the root as given, or its name
  // Whether its directory's listing gave it the inode number of the file
  // the lines go to.
  bool isOutputFile_ = false;
  std::vector<Level> stack_;  // the directories the walk is in, the root first
  Batch batch_;               // the files read ahead, if any
  Group group_;               // the files read side by side, if any
  // The index of the entry being visited as its directory listed it, a
  // regular file, while it may begin a group.
  std::optional<std::size_t> listedIndex_;
  static constexpr std::size_t kNotListed = SIZE_MAX;  // no index: not visited from a listing
  std::size_t batchSize_ = 1;                          // how many files the next batch may read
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
