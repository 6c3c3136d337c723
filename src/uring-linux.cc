// SPDX-License-Identifier: MIT
#include "uring-linux.h"

#include <fcntl.h>
#include <liburing.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <memory>

#include "uring-output-linux.h"

namespace hashwick {

namespace {

// The ring's size: the most entries one submission may queue. readFirst
// queues, step by step, at most the held lines that fit beside the file's
// entries (the multi-buffer engine's lanes finish at most a few dozen
// at once; any more go out by ordinary writes first), then the file's open
// and its two reads, and one close: the file before's, where files are
// handed over (the ring holds the last one open till the next submission),
// or this file's own, where they are not, never both. handOver submits its
// own entries, on an empty ring.
// readBatch queues the held lines, the close of the file before where one
// is open, and each file's open, two reads and close, for up to
// kRingCapacity files; statPaths the held lines and a status query a path.
// release queues the held lines and that close.
constexpr unsigned kEntries = 256;
constexpr unsigned kLineEntries = RingOutput::kEntries;
constexpr unsigned kOpenReadEntries = 3;
constexpr unsigned kCloseEntries = 1;
constexpr unsigned kHandOverEntries = 2;
constexpr unsigned kBatchFileEntries = kOpenReadEntries + kCloseEntries;
static_assert(kLineEntries + kOpenReadEntries + kCloseEntries <= kEntries,
              "a file's submission must fit the ring");
static_assert(kLineEntries + kCloseEntries + kRingCapacity * kBatchFileEntries <= kEntries,
              "a batch's submission must fit the ring");
static_assert(kHandOverEntries <= kEntries, "a hand-over must fit the ring");
static_assert(kLineEntries + kCloseEntries + kRingCapacity * (kBatchFileEntries + 1) <= kEntries,
              "a batch's submission with its look-ups must fit the ring");

// What a completion answers: the operation in the low bits, and above
// them the line's index for a write, the file's place in its batch for a
// file's operation.
enum Op : std::uint64_t {
  kWrite,
  kClosePrevious,
  kOpen,
  kFirstRead,
  kEndRead,
  kClose,
  kInstall,
  kStat,
};
constexpr unsigned kOpBits = 4;
static_assert(kStat < (1u << kOpBits), "every operation must fit its bits");
constexpr std::size_t kFileResults = kStat + 1;
constexpr std::uint64_t kOpMask = (1u << kOpBits) - 1;

// Installs a descriptor of the ring's own as one of the process's (Linux
// 6.8; IORING_OP_FIXED_FD_INSTALL, newer than liburing 2.3's headers).
constexpr int kOpFixedFdInstall = 54;

// A result not yet in.
constexpr long kPending = LONG_MIN;

// Results that say the kernel cannot do what is asked of it here, rather
// than anything about the file: the ring is given up for the rest of the run.
bool refused(long result) {
  return result == -EINVAL || result == -EOPNOTSUPP || result == -ENOSYS || result == -EBADF ||
         result == -EAGAIN || result == -ECANCELED;
}

class Ring {
 public:
  // The run's ring, set up on first use; null wherever it cannot be had.
  static Ring* get() {
    static Ring ring;
    return ring.on_ ? &ring : nullptr;
  }

  // ringReadFirst, in steps: the held lines and the file's entries queued,
  // one submission, the lines settled, the outcome.
  RingFirstChunk readFirst(const char* path, int flags, std::span<std::uint8_t> buffer);

  // ringReadBatch for up to kRingCapacity files, in the same steps.
  void readBatch(std::span<const BatchFile> files, int flags, std::span<BatchChunk> chunks,
                 std::span<const char* const> lookUp);

  // ringStatPaths for up to kRingCapacity paths, in the same steps.
  void statPaths(std::span<const char* const> paths, std::span<PathStatus> statuses);

  // ringRelease: the held lines and the close of the file held open.
  void release();

 private:
  Ring() { on_ = setUp(); }

  bool setUp();
  bool supportsEverything();

  // The steps of readFirst, in order, after the held lines are queued
  // (output_.queue, kLineEntries at most).
  // Queues the file's entries, the open, the reads and a close
  // (kOpenReadEntries + kCloseEntries at most); gives how many.
  unsigned queueFile(const char* path, int flags, std::span<std::uint8_t> buffer);
  // Queues the close of the file before, if one is open, and each file's
  // open, reads and close, all hard-linked in one chain, so that a file
  // that fails does not stop the ones after it and is always closed
  // (kCloseEntries + kBatchFileEntries a file at most); gives how many.
  unsigned queueBatch(std::span<const BatchFile> files, int flags);
  // Queues a status query of each path, outside any chain, its answer in
  // stats_ (one entry a path); gives how many.
  unsigned queueStats(std::span<const char* const> paths);
  // What the file's results make of it: read whole, handed over, or to be
  // read the plain way; a submission cut short, a line the ring did not
  // write in full or an operation refused turns the ring off as well.
  RingFirstChunk outcome(bool complete, bool linesWent, const long* file, std::size_t bufferSize);
  // The same for each file of a batch, none of which is handed over.
  void batchOutcome(bool complete, bool linesWent, std::span<const BatchFile> files,
                    std::span<BatchChunk> chunks);
  // Queues the close of the file the ring holds open, if it holds one.
  unsigned queueClosePrevious();

  // Submits what is queued and collects `count` completions into output_
  // and `file`; gives how many came.
  unsigned submitAndCollect(unsigned count, long* file);
  // Hands the file open in the ring over as a descriptor of the process's,
  // after its first chunk of `size` bytes.
  RingFirstChunk handOver(std::size_t size);
  // Gives the ring up: the held lines go out, and output is written as it
  // comes from here on; the file still open in it is closed.
  void turnOff() {
    on_ = false;
    RingOutput::stop();
    if (slotOpen_) io_uring_unregister_files(&ring_);
    slotOpen_ = false;
  }

  bool on_ = false;
  bool canHandOver_ = false;  // the kernel installs a ring descriptor as the process's
  bool canStat_ = false;      // the kernel queries a file's status in the ring (Linux 5.6)
  bool slotOpen_ = false;     // the last file is open in the ring, till the next submission
  io_uring ring_{};
  RingOutput output_;       // the held lines of the submission at hand
  std::uint8_t probe_ = 0;  // where the read that finds the end puts its byte, if any
  // The results of a batch's file operations: kFileResults a file.
  std::array<long, kRingCapacity * kFileResults> batch_{};
  // Where the status queries of statPaths put their answers.
  std::array<struct statx, kRingCapacity> stats_{};
};

bool Ring::setUp() {
  // Completions are collected only when waited for, by the one thread that
  // submits (Linux 6.1). Every flag here is one an older kernel refuses.
  io_uring_params params{};
  params.flags = IORING_SETUP_SUBMIT_ALL | IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN;
  int err = io_uring_queue_init_params(kEntries, &ring_, &params);
  if (err == -EINVAL) {
    params = io_uring_params{};
    params.flags = IORING_SETUP_SUBMIT_ALL;  // Linux 5.18
    err = io_uring_queue_init_params(kEntries, &ring_, &params);
  }
  // Turned off, filtered out (EPERM, ENOSYS), no descriptor free (EMFILE),
  // no memory to lock (ENOMEM on older kernels).
  if (err < 0) return false;
  // The ring's descriptor is registered with the ring and closed, so that
  // the process has every descriptor free that it had without it (Linux
  // 5.18): the walk may need the last one, and a closed standard output
  // (whose number the ring may have taken) stays closed.
  const int fd = ring_.ring_fd;
  const int noFile = -1;
  if (!supportsEverything() || io_uring_register_files(&ring_, &noFile, 1) != 0 ||
      io_uring_register_ring_fd(&ring_) != 1) {
    io_uring_queue_exit(&ring_);
    return false;
  }
  ::close(fd);
  ring_.ring_fd = -1;  // from here on reached by its registered index only
  RingOutput::start();
  return true;
}

bool Ring::supportsEverything() {
  io_uring_probe* probe = io_uring_get_probe_ring(&ring_);
  if (probe == nullptr) return false;
  bool all = true;
  for (int op : {IORING_OP_OPENAT, IORING_OP_READ, IORING_OP_WRITE, IORING_OP_CLOSE})
    all = all && io_uring_opcode_supported(probe, op);
  canHandOver_ = io_uring_opcode_supported(probe, kOpFixedFdInstall) != 0;
  canStat_ = io_uring_opcode_supported(probe, IORING_OP_STATX) != 0;
  io_uring_free_probe(probe);
  return all;
}

unsigned Ring::submitAndCollect(unsigned count, long* file) {
  // A signal that came before anything was submitted (a stop and a
  // continue, say) leaves the entries queued: submitted again.
  int submitted;
  do submitted = io_uring_submit_and_wait(&ring_, count);
  while (submitted == -EINTR);
  // A submission cut short leaves operations that would run later, out of
  // order: the ring is given up before they can. (With IORING_SETUP_SUBMIT_ALL
  // only a lack of memory does that.)
  const unsigned expected = submitted > 0 ? static_cast<unsigned>(submitted) : 0;
  unsigned seen = 0;
  while (seen < expected) {
    io_uring_cqe* cqe = nullptr;
    const int err = io_uring_wait_cqe(&ring_, &cqe);
    if (err == -EINTR) continue;
    if (err < 0) break;
    const std::uint64_t data = cqe->user_data;
    if ((data & kOpMask) == kWrite)
      output_.complete(data >> kOpBits, cqe->res);
    else
      file[(data >> kOpBits) * kFileResults + (data & kOpMask)] = cqe->res;
    io_uring_cqe_seen(&ring_, cqe);
    ++seen;
  }
  return seen;
}

RingFirstChunk Ring::readFirst(const char* path, int flags, std::span<std::uint8_t> buffer) {
  const unsigned lineEntries = output_.queue(ring_, kWrite, kOpBits);
  const unsigned submitting = lineEntries + queueFile(path, flags, buffer);
  long file[kFileResults];
  std::fill(std::begin(file), std::end(file), kPending);
  const bool complete = submitAndCollect(submitting, file) == submitting;
  const bool linesWent = output_.settle();
  return outcome(complete, linesWent, file, buffer.size());
}

unsigned Ring::queueFile(const char* path, int flags, std::span<std::uint8_t> buffer) {
  // The one before is closed first, then this one opened; a failed open
  // cancels the rest. The reads go on after a short or failed read (hard
  // links), and so does this file's close where it is in the same
  // submission, so the file is always closed.
  unsigned queued = kOpenReadEntries + queueClosePrevious();
  io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
  io_uring_prep_openat_direct(sqe, AT_FDCWD, path, flags, 0, 0);
  sqe->flags |= IOSQE_IO_LINK;
  sqe->user_data = kOpen;
  sqe = io_uring_get_sqe(&ring_);
  io_uring_prep_read(sqe, 0, buffer.data(), static_cast<unsigned>(buffer.size()),
                     static_cast<__u64>(-1));
  sqe->flags |= IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
  sqe->user_data = kFirstRead;
  // One byte is enough to tell whether the file goes on.
  sqe = io_uring_get_sqe(&ring_);
  io_uring_prep_read(sqe, 0, &probe_, 1, static_cast<__u64>(-1));
  sqe->flags |= IOSQE_FIXED_FILE;
  sqe->user_data = kEndRead;
  if (!canHandOver_) {
    sqe->flags |= IOSQE_IO_HARDLINK;
    sqe = io_uring_get_sqe(&ring_);
    io_uring_prep_close_direct(sqe, 0);
    sqe->user_data = kClose;
    ++queued;
  }
  return queued;
}

unsigned Ring::queueClosePrevious() {
  if (!slotOpen_) return 0;
  io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
  io_uring_prep_close_direct(sqe, 0);
  sqe->flags |= IOSQE_IO_HARDLINK;
  sqe->user_data = kClosePrevious;
  return kCloseEntries;
}

void Ring::readBatch(std::span<const BatchFile> files, int flags, std::span<BatchChunk> chunks,
                     std::span<const char* const> lookUp) {
  const unsigned lineEntries = output_.queue(ring_, kWrite, kOpBits);
  const unsigned lookUpEntries = canStat_ ? queueStats(lookUp) : 0;
  const unsigned submitting = lineEntries + lookUpEntries + queueBatch(files, flags);
  batch_.fill(kPending);
  const bool complete = submitAndCollect(submitting, batch_.data()) == submitting;
  const bool linesWent = output_.settle();
  batchOutcome(complete, linesWent, files, chunks);
}

unsigned Ring::queueBatch(std::span<const BatchFile> files, int flags) {
  unsigned queued = queueClosePrevious();
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::uint64_t place = static_cast<std::uint64_t>(i) << kOpBits;
    io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
    io_uring_prep_openat_direct(sqe, AT_FDCWD, files[i].name, flags, 0, 0);
    sqe->flags |= IOSQE_IO_HARDLINK;
    sqe->user_data = kOpen | place;
    sqe = io_uring_get_sqe(&ring_);
    const std::span<std::uint8_t> buffer = files[i].buffer;
    io_uring_prep_read(sqe, 0, buffer.data(), static_cast<unsigned>(buffer.size()),
                       static_cast<__u64>(-1));
    sqe->flags |= IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
    sqe->user_data = kFirstRead | place;
    sqe = io_uring_get_sqe(&ring_);
    io_uring_prep_read(sqe, 0, &probe_, 1, static_cast<__u64>(-1));
    sqe->flags |= IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
    sqe->user_data = kEndRead | place;
    sqe = io_uring_get_sqe(&ring_);
    io_uring_prep_close_direct(sqe, 0);
    if (i + 1 < files.size()) sqe->flags |= IOSQE_IO_HARDLINK;
    sqe->user_data = kClose | place;
    queued += kBatchFileEntries;
  }
  return queued;
}

void Ring::batchOutcome(bool complete, bool linesWent, std::span<const BatchFile> files,
                        std::span<BatchChunk> chunks) {
  slotOpen_ = false;  // every file was closed in the chain
  // As for one file: anything refused gives the ring up, and every file
  // of the batch is the ordinary calls' to read. A file whose open failed
  // has its reads fail on the empty slot, which says nothing of the ring.
  bool refusedAny = !complete || !linesWent;
  for (std::size_t i = 0; i < files.size() && !refusedAny; ++i) {
    const long* file = &batch_[i * kFileResults];
    const long open = file[kOpen];
    refusedAny = (open != -EAGAIN && refused(open)) ||
                 (open >= 0 && (refused(file[kFirstRead]) || refused(file[kEndRead])));
  }
  if (refusedAny) {
    turnOff();
    return;
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    const long* file = &batch_[i * kFileResults];
    const long open = file[kOpen], firstRead = file[kFirstRead], endRead = file[kEndRead];
    if (open < 0 || firstRead < 0 || endRead < 0) continue;
    if (endRead == 0)
      chunks[i] = {BatchChunk::State::Whole, static_cast<std::size_t>(firstRead)};
    else if (firstRead == static_cast<long>(files[i].buffer.size()))
      chunks[i] = {BatchChunk::State::Long};
  }
}

unsigned Ring::queueStats(std::span<const char* const> paths) {
  // Not linked: the queries wait side by side, each in a worker of its own
  // where the file system keeps them waiting.
  for (std::size_t i = 0; i < paths.size(); ++i) {
    io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
    io_uring_prep_statx(sqe, AT_FDCWD, paths[i], 0, STATX_TYPE | STATX_SIZE | STATX_INO,
                        &stats_[i]);
    sqe->user_data = kStat | static_cast<std::uint64_t>(i) << kOpBits;
  }
  return static_cast<unsigned>(paths.size());
}

void Ring::statPaths(std::span<const char* const> paths, std::span<PathStatus> statuses) {
  if (!canStat_) return;
  const unsigned lineEntries = output_.queue(ring_, kWrite, kOpBits);
  const unsigned submitting = lineEntries + queueStats(paths);
  batch_.fill(kPending);
  const bool complete = submitAndCollect(submitting, batch_.data()) == submitting;
  if (!output_.settle() || !complete) {
    turnOff();
    return;
  }
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const long result = batch_[i * kFileResults + kStat];
    // A query the kernel would not make here, or one cut short for want
    // of memory, says nothing of the path.
    if (result == kPending || refused(result) || result == -ENOMEM || result == -EINTR) continue;
    if (result < 0) {
      statuses[i] = {PathStatus::State::Missing};
      continue;
    }
    const struct statx& st = stats_[i];
    const FileKind kind = S_ISDIR(st.stx_mode)   ? FileKind::Directory
                          : S_ISREG(st.stx_mode) ? FileKind::Regular
                                                 : FileKind::Other;
    statuses[i] = {PathStatus::State::Found, kind, st.stx_size,
                   makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino};
  }
}

RingFirstChunk Ring::outcome(bool complete, bool linesWent, const long* file,
                             std::size_t bufferSize) {
  // The reads were cancelled if the open failed; a failure of the file's own
  // (a file gone, or not to be read) leaves the ring on.
  const long open = file[kOpen], firstRead = file[kFirstRead], endRead = file[kEndRead];
  slotOpen_ = canHandOver_ && open >= 0;
  // A busy file (a lease being broken: EAGAIN from an open that may not
  // wait) is the plain calls' to wait for, as they would without the ring.
  if (!complete || !linesWent || (open != -EAGAIN && refused(open)) ||
      (open >= 0 && (refused(firstRead) || refused(endRead)))) {
    turnOff();
    return {};
  }
  // A failure, or a short read that may not be the end: the ordinary calls.
  if (open < 0 || firstRead < 0 || endRead < 0) return {};
  if (endRead == 0) return {{BatchChunk::State::Whole, static_cast<std::size_t>(firstRead)}};
  if (canHandOver_ && firstRead == static_cast<long>(bufferSize)) return handOver(bufferSize);
  return {};
}

RingFirstChunk Ring::handOver(std::size_t size) {
  io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
  io_uring_prep_rw(kOpFixedFdInstall, sqe, 0, nullptr, 0, 0);
  sqe->flags |= IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
  sqe->user_data = kInstall;
  sqe = io_uring_get_sqe(&ring_);
  io_uring_prep_close_direct(sqe, 0);
  sqe->user_data = kClose;
  long file[kFileResults];
  std::fill(std::begin(file), std::end(file), kPending);
  const bool complete = submitAndCollect(kHandOverEntries, file) == kHandOverEntries;
  slotOpen_ = false;
  const long fd = file[kInstall];
  if (!complete) {
    if (fd >= 0) ::close(static_cast<int>(fd));
    turnOff();
    return {};
  }
  if (fd < 0) {
    // No descriptor free, or a kernel that will not: the ordinary calls,
    // which read the file from its start, here and from now on.
    canHandOver_ = false;
    return {};
  }
  // The ordinary reads go on after the byte that told the file goes on.
  return {{BatchChunk::State::Long, size}, static_cast<int>(fd), probe_};
}

void Ring::release() {
  const unsigned lineEntries = output_.queue(ring_, kWrite, kOpBits);
  unsigned submitting = lineEntries;
  if (slotOpen_) {
    io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
    io_uring_prep_close_direct(sqe, 0);
    sqe->user_data = kClosePrevious;
    ++submitting;
  }
  if (submitting == 0) return;
  long file[kFileResults];
  std::fill(std::begin(file), std::end(file), kPending);
  const bool complete = submitAndCollect(submitting, file) == submitting;
  const bool linesWent = output_.settle();
  slotOpen_ = false;
  if (!complete || !linesWent) turnOff();
}

}  // namespace

void ringStatPaths(std::span<const char* const> paths, std::span<PathStatus> statuses) {
  for (PathStatus& status : statuses) status = {};
  Ring* ring = Ring::get();
  if (ring == nullptr || paths.size() > kRingCapacity) return;
  ring->statPaths(paths, statuses);
}

bool ringInUse() { return Ring::get() != nullptr; }

void ringRelease() {
  if (Ring* ring = Ring::get()) ring->release();
}

RingFirstChunk ringReadFirst(const char* path, int flags, std::span<std::uint8_t> buffer) {
  Ring* ring = Ring::get();
  if (ring == nullptr) return {};
  return ring->readFirst(path, flags, buffer);
}

void ringReadBatch(std::span<const BatchFile> files, int flags, std::span<BatchChunk> chunks,
                   std::span<const char* const> lookUp) {
  for (BatchChunk& chunk : chunks) chunk = {};
  Ring* ring = Ring::get();
  if (ring == nullptr || files.size() > kRingCapacity || lookUp.size() > kRingCapacity) return;
  ring->readBatch(files, flags, chunks, lookUp);
}

}  // namespace hashwick
