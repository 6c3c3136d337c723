// SPDX-License-Identifier: MIT
#include "uring-batch-read-linux.h"

#include <fcntl.h>

namespace hashwick {

namespace {

// A batch's submission queues the held lines, the close of the file
// before where one is open, each file's open, two reads and close, and
// where names are looked up first a status query a name.
constexpr unsigned kBatchFileEntries = 4;
static_assert(RingSubmitter::kLineEntries + RingSubmitter::kCloseEntries +
                      kRingCapacity * (kBatchFileEntries + 1) <=
                  RingSubmitter::kEntries,
              "a batch's submission with its look-ups must fit the ring");

}  // namespace

void RingBatchRead::read(std::span<const BatchFile> files, int flags, std::span<BatchChunk> chunks,
                         std::span<const char* const> lookUp) {
  const unsigned lineEntries = ring_.queueLines();
  const unsigned lookUpEntries = ring_.canStat() ? status_.queue(lookUp) : 0;
  const unsigned submitting = lineEntries + lookUpEntries + queueBatch(files, flags);
  results_.fill(kPending);
  const bool complete = ring_.submitAndCollect(submitting, results_.data()) == submitting;
  const bool linesWent = ring_.settleLines();
  outcome(complete, linesWent, files, chunks);
}

unsigned RingBatchRead::queueBatch(std::span<const BatchFile> files, int flags) {
  unsigned queued = ring_.queueClosePrevious();
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::uint64_t place = static_cast<std::uint64_t>(i) << kOpBits;
    io_uring_sqe* sqe = ring_.entry();
    io_uring_prep_openat_direct(sqe, AT_FDCWD, files[i].name, flags, 0, 0);
    sqe->flags |= IOSQE_IO_HARDLINK;
    sqe->user_data = kOpen | place;
    sqe = ring_.entry();
    const std::span<std::uint8_t> buffer = files[i].buffer;
    io_uring_prep_read(sqe, 0, buffer.data(), static_cast<unsigned>(buffer.size()),
                       static_cast<__u64>(-1));
    sqe->flags |= IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
    sqe->user_data = kFirstRead | place;
    sqe = ring_.entry();
    io_uring_prep_read(sqe, 0, &probe_, 1, static_cast<__u64>(-1));
    sqe->flags |= IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
    sqe->user_data = kEndRead | place;
    sqe = ring_.entry();
    io_uring_prep_close_direct(sqe, 0);
    if (i + 1 < files.size()) sqe->flags |= IOSQE_IO_HARDLINK;
    sqe->user_data = kClose | place;
    queued += kBatchFileEntries;
  }
  return queued;
}

void RingBatchRead::outcome(bool complete, bool linesWent, std::span<const BatchFile> files,
                            std::span<BatchChunk> chunks) {
  ring_.holdSlot(false);  // every file was closed in the chain
  // As for one file: anything refused gives the ring up, and every file
  // of the batch is the ordinary calls' to read. A file whose open failed
  // has its reads fail on the empty slot, which says nothing of the ring.
  bool refusedAny = !complete || !linesWent;
  for (std::size_t i = 0; i < files.size() && !refusedAny; ++i) {
    const long* file = &results_[i * kFileResults];
    const long open = file[kOpen];
    refusedAny = (open != -EAGAIN && refused(open)) ||
                 (open >= 0 && (refused(file[kFirstRead]) || refused(file[kEndRead])));
  }
  if (refusedAny) {
    ring_.turnOff();
    return;
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    const long* file = &results_[i * kFileResults];
    const long open = file[kOpen], firstRead = file[kFirstRead], endRead = file[kEndRead];
    if (open < 0 || firstRead < 0 || endRead < 0) continue;
    if (endRead == 0)
      chunks[i] = {BatchChunk::State::Whole, static_cast<std::size_t>(firstRead)};
    else if (firstRead == static_cast<long>(files[i].buffer.size()))
      chunks[i] = {BatchChunk::State::Long};
  }
}

}  // namespace hashwick
