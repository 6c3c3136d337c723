// SPDX-License-Identifier: MIT
#include "md5-multi.h"

#include <algorithm>
#include <cstring>

#include "md5-kernels.h"

namespace hashwick {

namespace {

// A lane buffer holds the longest message plus its padding (at most two
// blocks).
constexpr std::size_t kLaneBytes = Md5Multi::kMaxMessage + 128;

// What a free lane reads while it runs along with the others: zeros, as
// many as any run of blocks can take, shared by every lane of every engine.
// Zero-initialised static storage costs no memory until it is read, and
// then only shared zero pages.
alignas(64) std::uint8_t idleLane[kLaneBytes];

// The plain C++ core itself, not the one dispatch picks: this kernel is
// the fallback that must run on any CPU.
void portableBlocks(std::uint32_t* state, const std::uint8_t* const* data, std::size_t blocks) {
  md5Blocks_portable(state, data[0], blocks);
}

}  // namespace

Md5MultiFn md5MultiBlocksFor_portable(int groups) { return groups == 1 ? portableBlocks : nullptr; }

Md5Multi::Md5Multi(Md5MultiKernel kernel, std::size_t ahead)
    : kernel_(kernel),
      storage_(new std::uint8_t[(kernel.lanes + ahead) * kLaneBytes]),
      lane_(new Lane[kernel.lanes]),
      state_(new std::uint32_t[4 * kernel.lanes]()),
      data_(new const std::uint8_t*[kernel.lanes]),
      spare_(kernel.lanes + ahead) {
  for (std::size_t i = 0; i < spare_.size(); ++i) spare_[i] = storage_.get() + i * kLaneBytes;
  spareCount_ = spare_.size();
  // A free lane still runs along with the others, on zeros; its state is
  // reset before it is used.
  for (std::size_t i = 0; i < kernel_.lanes; ++i) lane_[i].next = idleLane;
}

Md5Multi::~Md5Multi() = default;

void Md5Multi::submit(std::size_t size) {
  // The digest's place first: where there is no memory for it, nothing
  // has changed.
  results_.emplace_back();
  Lane& lane = lane_[free_];
  std::uint8_t* p = slot();
  first_ = (first_ + 1) % spare_.size();
  --spareCount_;
  const std::size_t whole = size / 64;
  const std::size_t blocks = whole + md5Pad(p + 64 * whole, size % 64, size);
  for (int w = 0; w < 4; ++w) state_[w * kernel_.lanes + free_] = kMd5InitialState[w];
  lane.buffer = p;
  lane.next = p;
  lane.blocks = blocks;
  lane.result = taken_ + results_.size() - 1;
  ++busy_;
  if (busy_ == kernel_.lanes) advance();
  findFree();
}

void Md5Multi::skip() {
  std::uint8_t* passed = slot();
  first_ = (first_ + 1) % spare_.size();
  --spareCount_;
  release(passed);
}

void Md5Multi::release(std::uint8_t* buffer) {
  spare_[(first_ + spareCount_) % spare_.size()] = buffer;
  ++spareCount_;
}

void Md5Multi::drain() {
  while (busy_ != 0) advance();
  findFree();
}

std::optional<Md5Digest> Md5Multi::take() {
  if (results_.empty()) return std::nullopt;
  const std::optional<Md5Digest> oldest = results_.front();
  if (oldest) {
    results_.pop_front();
    ++taken_;
  }
  return oldest;
}

// Runs all lanes until the shortest remaining message ends.
void Md5Multi::advance() {
  const std::size_t lanes = kernel_.lanes;
  std::size_t run = SIZE_MAX;
  for (std::size_t i = 0; i < lanes; ++i)
    if (lane_[i].blocks != 0) run = std::min(run, lane_[i].blocks);
  for (std::size_t i = 0; i < lanes; ++i) data_[i] = lane_[i].next;
  kernel_.blocks(state_.get(), data_.get(), run);

  for (std::size_t i = 0; i < lanes; ++i) {
    Lane& lane = lane_[i];
    if (lane.blocks == 0) continue;
    lane.blocks -= run;
    lane.next += run * 64;
    if (lane.blocks != 0) continue;
    results_[lane.result - taken_] = md5DigestOf(&state_[i], lanes);
    lane.next = idleLane;
    release(lane.buffer);
    --busy_;
  }
}

void Md5Multi::findFree() {
  while (lane_[free_].blocks != 0) free_ = (free_ + 1) % kernel_.lanes;
}

namespace {

// Few lanes fed: each fed lane through the single-stream core while it
// costs less than a run of every lane. A 32 KiB chunk takes the
// single-stream core about as long as a tenth of the lanes take the
// multi-buffer kernels picked for processors with many lanes (bench/README.md,
// "Why each kernel is picked", has the figures).
constexpr std::size_t kLanesPerSingle = 10;

}  // namespace

Md5Lanes::Md5Lanes(Md5MultiKernel kernel, Md5BlocksFn single)
    : kernel_(kernel),
      single_(single),
      state_(new std::uint32_t[4 * kernel.lanes]()),
      data_(new const std::uint8_t*[kernel.lanes]),
      length_(new std::uint64_t[kernel.lanes]()) {
  for (std::size_t i = 0; i < kernel_.lanes; ++i) data_[i] = idleLane;
}

Md5Lanes::~Md5Lanes() = default;

void Md5Lanes::start(std::size_t lane) {
  for (int w = 0; w < 4; ++w) state_[w * kernel_.lanes + lane] = kMd5InitialState[w];
  length_[lane] = 0;
}

void Md5Lanes::feed(std::size_t lane, const std::uint8_t* chunk) {
  data_[lane] = chunk;
  length_[lane] += kChunk;
  ++fed_;
}

void Md5Lanes::advance() {
  const std::size_t lanes = kernel_.lanes;
  if (fed_ == 0) return;
  if (fed_ * kLanesPerSingle <= lanes) {
    for (std::size_t i = 0; i < lanes; ++i) {
      if (data_[i] == idleLane) continue;
      std::uint32_t state[4];
      for (int w = 0; w < 4; ++w) state[w] = state_[w * lanes + i];
      single_(state, data_[i], kChunk / 64);
      for (int w = 0; w < 4; ++w) state_[w * lanes + i] = state[w];
    }
  } else {
    // A lane not fed runs along on zeros, and gets its state back.
    saved_.assign(state_.get(), state_.get() + 4 * lanes);
    kernel_.blocks(state_.get(), data_.get(), kChunk / 64);
    for (std::size_t i = 0; i < lanes; ++i)
      if (data_[i] == idleLane)
        for (int w = 0; w < 4; ++w) state_[w * lanes + i] = saved_[w * lanes + i];
  }
  for (std::size_t i = 0; i < lanes; ++i) data_[i] = idleLane;
  fed_ = 0;
}

Md5 Md5Lanes::rest(std::size_t lane) const {
  std::uint32_t state[4];
  for (int w = 0; w < 4; ++w) state[w] = state_[w * kernel_.lanes + lane];
  return Md5(state, length_[lane], single_);
}

}  // namespace hashwick
