// SPDX-License-Identifier: MIT
// Multi-buffer MD5: many independent short messages hashed side by side,
// one per SIMD lane, so that the cores' step latency is hidden by the
// other lanes instead of leaving the core idle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "md5.h"

namespace hashwick {

// Advances `lanes` independent MD5 states by `blocks` 64-byte blocks each;
// lane i reads consecutive blocks from data[i]. The states are stored word
// by word: state[w * lanes + i] is word w of lane i.
using Md5MultiFn = void (*)(std::uint32_t* state, const std::uint8_t* const* data,
                            std::size_t blocks);

struct Md5MultiKernel {
  std::size_t lanes;
  Md5MultiFn blocks;
};

// A multi-buffer kernel this CPU can run, under a short name: what tests
// and fuzzing iterate over.
struct Md5MultiVariant {
  std::string_view name;
  Md5MultiKernel kernel;
};

// Every multi-buffer kernel built into this binary that this CPU supports,
// the portable one first.
std::span<const Md5MultiVariant> md5MultiVariants();

// The multi-buffer kernel picked for this CPU; chosen once, on first use.
Md5MultiKernel md5MultiKernel();

// Feeds whole messages of at most kMaxMessage bytes to the lanes of a
// kernel and hands their digests back in the order the messages came in.
// A lane whose message ends is finished (padding and length) and free for
// the next message while the other lanes go on. The next `ahead` messages
// after the one at hand may be read before it is submitted (slot(k)), so
// that several can be read in one go. Memory: one buffer of about
// kMaxMessage bytes per lane and per message read ahead, plus the digests
// not yet taken.
class Md5Multi {
 public:
  static constexpr std::size_t kMaxMessage = 32768;

  explicit Md5Multi(Md5MultiKernel kernel = md5MultiKernel(), std::size_t ahead = 0);
  ~Md5Multi();
  Md5Multi(const Md5Multi&) = delete;
  Md5Multi& operator=(const Md5Multi&) = delete;

  std::size_t lanes() const { return kernel_.lanes; }

  // Where the message after `k` more submit() or skip() calls goes, for k
  // up to the `ahead` given to the constructor: kMaxMessage writable bytes, which stay in place
  // until that message is submitted or skipped. slot() is the next message's.
  std::uint8_t* slot(std::size_t k = 0) const { return spare_[(first_ + k) % spare_.size()]; }

  // Takes the first `size` bytes of slot() as the next message. When that
  // occupies the last free lane, hashes until some lane's message ends.
  // Throws std::bad_alloc, having taken nothing, where there is no memory
  // for its digest.
  void submit(std::size_t size);

  // Passes slot() over: it holds no message (its bytes were not wanted),
  // and slot(k + 1) becomes slot(k).
  void skip();

  // Hashes every message in hand to its end.
  void drain();

  // The digest of the oldest message not yet taken, once it is finished.
  std::optional<Md5Digest> take();

 private:
  struct Lane {
    std::uint8_t* buffer = nullptr;      // the message's buffer while it runs
    const std::uint8_t* next = nullptr;  // the lane's next block
    std::size_t blocks = 0;              // blocks left; 0 when the lane is free
    std::size_t result = 0;              // index in results_, counted from taken_
  };

  void advance();
  void findFree();
  // Puts a buffer no message holds any more after the free ones.
  void release(std::uint8_t* buffer);

  Md5MultiKernel kernel_;
  std::unique_ptr<std::uint8_t[]> storage_;
  std::unique_ptr<Lane[]> lane_;
  std::unique_ptr<std::uint32_t[]> state_;
  std::unique_ptr<const std::uint8_t*[]> data_;
  // The buffers no running message holds, from slot() on, in a circle of
  // one place per buffer: spare_[first_] is slot(), spareCount_ in all.
  std::vector<std::uint8_t*> spare_;
  std::size_t first_ = 0;
  std::size_t spareCount_ = 0;
  std::size_t free_ = 0;                          // a free lane
  std::size_t busy_ = 0;                          // lanes with a message
  std::size_t taken_ = 0;                         // digests handed out so far
  std::deque<std::optional<Md5Digest>> results_;  // from the oldest not taken
};

// Long messages side by side, a lane each, advanced together by whole
// chunks of kChunk bytes, as rounds of reads give them
// (FileSystem::hashSideBySide): each round feeds some lanes their next
// chunk, and advance() hashes them all at once. A message's last part,
// shorter than a chunk, is finished on its own (rest()). While few lanes
// are fed, their chunks go through the single-stream core, which is then
// the faster (kLanesPerSingle).
class Md5Lanes {
 public:
  static constexpr std::size_t kChunk = Md5Multi::kMaxMessage;

  explicit Md5Lanes(Md5MultiKernel kernel = md5MultiKernel(), Md5BlocksFn single = md5Blocks());
  ~Md5Lanes();
  Md5Lanes(const Md5Lanes&) = delete;
  Md5Lanes& operator=(const Md5Lanes&) = delete;

  std::size_t lanes() const { return kernel_.lanes; }

  // Begins a new message in `lane`.
  void start(std::size_t lane);

  // Gives `lane` its next kChunk bytes, hashed by the next advance(); they
  // stay in place until then. A lane not fed keeps its message as it is.
  void feed(std::size_t lane, const std::uint8_t* chunk);

  // Hashes the chunk of every lane fed since the last advance().
  void advance();

  // The message of `lane` so far, to be finished on its own: its tail
  // added, then Md5::finish.
  Md5 rest(std::size_t lane) const;

 private:
  Md5MultiKernel kernel_;
  Md5BlocksFn single_;
  std::unique_ptr<std::uint32_t[]> state_;  // word w of lane i at [w * lanes + i]
  std::unique_ptr<const std::uint8_t*[]> data_;
  std::unique_ptr<std::uint64_t[]> length_;  // bytes hashed, per lane
  std::vector<std::uint32_t> saved_;         // the states of the lanes not fed
  std::size_t fed_ = 0;
};

}  // namespace hashwick
