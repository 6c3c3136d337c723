// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "md5-kernels.h"

namespace hashwick {
namespace {

Md5Digest scalarDigest(const std::string& data) {
  Md5 m(md5Blocks_portable);
  m.update(data.data(), data.size());
  return m.finish();
}

// Submits the messages in order, taking digests whenever `takeEvery`
// submissions have gone by, then drains; the digests must come back in
// submission order and equal the scalar core's.
void checkMessages(std::string_view name, Md5MultiKernel kernel,
                   const std::vector<std::string>& messages, std::size_t takeEvery) {
  Md5Multi multi(kernel);
  std::vector<Md5Digest> got;
  auto takeReady = [&] {
    while (auto digest = multi.take()) got.push_back(*digest);
  };
  for (std::size_t i = 0; i < messages.size(); ++i) {
    std::memcpy(multi.slot(), messages[i].data(), messages[i].size());
    multi.submit(messages[i].size());
    if ((i + 1) % takeEvery == 0) takeReady();
  }
  multi.drain();
  takeReady();
  ASSERT_EQ(got.size(), messages.size()) << name;
  for (std::size_t i = 0; i < messages.size(); ++i)
    EXPECT_EQ(digestText(got[i]), digestText(scalarDigest(messages[i])))
        << name << ": message " << i << " of " << messages.size() << ", length "
        << messages[i].size();
  // Nothing is left waiting: the next message's digest is the next out.
  multi.submit(0);
  multi.drain();
  EXPECT_EQ(multi.take(), scalarDigest("")) << name;
  EXPECT_FALSE(multi.take()) << name;
}

std::string randomBytes(std::mt19937& rng, std::size_t n) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// The padding boundaries (0, 55, 56, 63, 64, ...) and the largest message,
// each in a lane of its own beside messages of other lengths.
TEST(Md5Multi, PaddingBoundaries) {
  const std::size_t lengths[] = {0,   1,   55,  56,   57,    63,    64,   65,
                                 119, 120, 128, 1000, 32767, 32768, 4096, 3};
  std::mt19937 rng(1);
  std::vector<std::string> messages;
  for (std::size_t len : lengths) messages.push_back(randomBytes(rng, len));
  for (const auto& [name, kernel] : md5MultiVariants()) {
    checkMessages(name, kernel, messages, messages.size());
    // The same set reversed puts the long messages in the last lanes.
    checkMessages(name, kernel, std::vector<std::string>(messages.rbegin(), messages.rend()), 1);
  }
}

// Random sets of mixed lengths, from one message to more than two full
// sets of lanes, so lanes finish at different times and are refilled.
TEST(Md5Multi, RandomSetsMatchScalarCore) {
  std::mt19937 rng(12345);
  for (const auto& [name, kernel] : md5MultiVariants()) {
    for (std::size_t count = 1; count <= 2 * kernel.lanes + 3; ++count) {
      for (int round = 0; round < 3; ++round) {
        std::vector<std::string> messages;
        for (std::size_t i = 0; i < count; ++i) {
          // Mostly 0 to 5 blocks; now and then up to the largest message.
          std::size_t len = rng() % 8 == 0 ? rng() % (Md5Multi::kMaxMessage + 1) : rng() % 321;
          messages.push_back(randomBytes(rng, len));
        }
        checkMessages(name, kernel, messages, 1 + rng() % (count + 1));
      }
    }
  }
}

// A digest is handed out only once every earlier message is finished.
TEST(Md5Multi, DigestsWaitForEarlierMessages) {
  for (const auto& [name, kernel] : md5MultiVariants()) {
    if (kernel.lanes < 2) continue;
    Md5Multi multi(kernel);
    EXPECT_FALSE(multi.take()) << name;
    std::memset(multi.slot(), 'x', 20000);
    multi.submit(20000);
    for (std::size_t i = 1; i < kernel.lanes; ++i) multi.submit(0);  // fills the lanes
    // The empty messages ended first, but the long one still runs: none of
    // the lanes' digests is out, and after it all of them are, in order.
    EXPECT_FALSE(multi.take()) << name;
    multi.drain();
    EXPECT_EQ(multi.take(), scalarDigest(std::string(20000, 'x'))) << name;
    for (std::size_t i = 1; i < kernel.lanes; ++i)
      EXPECT_EQ(multi.take(), scalarDigest("")) << name << ": lane " << i;
    EXPECT_FALSE(multi.take()) << name;
  }
}

// Takes every digest that is ready.
void takeReady(Md5Multi& multi, std::vector<Md5Digest>& got) {
  for (;;) {
    const std::optional<Md5Digest> digest = multi.take();
    if (!digest) return;
    got.push_back(*digest);
  }
}

// Messages read ahead into slot(1), slot(2), ... before the one at hand is
// submitted: each stays where it was read until its turn, whether the ones
// before it are submitted or skipped, and only submitted ones give digests.
// `batches`: how many messages are read before the first of them is taken;
// `skip`: which are passed over.
void checkReadAhead(std::string_view name, Md5MultiKernel kernel, std::size_t ahead,
                    const std::vector<std::string>& messages,
                    const std::vector<std::size_t>& batches, const std::vector<bool>& skip) {
  Md5Multi multi(kernel, ahead);
  // Every lane busy with a message of the largest size before any is read
  // ahead: the messages read ahead then need buffers of their own.
  std::vector<Md5Digest> got, expected;
  const std::string large(Md5Multi::kMaxMessage, 'L');
  for (std::size_t i = 0; i + 1 < kernel.lanes; ++i) {
    std::memcpy(multi.slot(), large.data(), large.size());
    multi.submit(large.size());
    expected.push_back(scalarDigest(large));
  }
  std::size_t next = 0;
  for (std::size_t count : batches) {
    for (std::size_t k = 0; k < count; ++k)
      std::memcpy(multi.slot(k), messages[next + k].data(), messages[next + k].size());
    for (std::size_t k = 0; k < count; ++k, ++next) {
      const std::string& message = messages[next];
      EXPECT_EQ(std::memcmp(multi.slot(), message.data(), message.size()), 0) << name;
      if (skip[next]) {
        multi.skip();
      } else {
        multi.submit(message.size());
        expected.push_back(scalarDigest(message));
      }
      takeReady(multi, got);
    }
  }
  multi.drain();
  takeReady(multi, got);
  EXPECT_EQ(got, expected) << name;
}

TEST(Md5Multi, MessagesReadAhead) {
  constexpr std::size_t kAhead = 5;
  std::mt19937 rng(7);
  std::vector<std::string> messages;
  std::vector<std::size_t> batches;
  std::vector<bool> skip;
  for (int batch = 0; batch < 40; ++batch) {
    // The first batch reads every slot there is: ahead and the one at hand.
    batches.push_back(batch == 0 ? kAhead + 1 : 1 + rng() % (kAhead + 1));
    for (std::size_t k = 0; k < batches.back(); ++k) {
      const bool large = rng() % 4 == 0;
      messages.push_back(
          randomBytes(rng, large ? rng() % (Md5Multi::kMaxMessage + 1) : rng() % 300));
      skip.push_back(rng() % 3 == 0);
    }
  }
  for (const auto& [name, kernel] : md5MultiVariants())
    checkReadAhead(name, kernel, kAhead, messages, batches, skip);
}

// Long messages in the lanes of Md5Lanes, of lengths around the chunk's
// and the blocks' boundaries, each fed a chunk at a time and finished on
// its own with its tail: any number of lanes fed (so both the kernel and
// the single-stream core run), lanes beginning in different rounds and
// left unfed in some, whose messages must wait unharmed.
TEST(Md5Lanes, ChunksSideBySideMatchScalarCore) {
  constexpr std::size_t kChunk = Md5Lanes::kChunk;
  const std::size_t lengths[] = {
      0,           1,           kChunk - 1,     kChunk,     kChunk + 1,      kChunk + 55,
      kChunk + 56, kChunk + 64, 2 * kChunk - 1, 2 * kChunk, 2 * kChunk + 63, 3 * kChunk + 1000};
  std::mt19937 rng(3);
  std::vector<std::string> messages;
  for (std::size_t len : lengths) messages.push_back(randomBytes(rng, len));
  for (const auto& [name, kernel] : md5MultiVariants()) {
    for (std::size_t used = 1; used <= kernel.lanes; used = used < 3 ? used + 1 : used * 2) {
      SCOPED_TRACE(testing::Message() << name << ", " << used << " lanes");
      Md5Lanes lanes(kernel);
      // Lane i hashes message i % count, from round i % 3 on, and is
      // not fed in the rounds where (round + i) % 4 == 3.
      struct Run {
        std::size_t message, done = 0;
        bool started = false, finished = false;
      };
      std::vector<Run> runs;
      for (std::size_t i = 0; i < used; ++i) runs.push_back({i % messages.size()});
      for (std::size_t round = 0, left = used; left != 0; ++round) {
        for (std::size_t i = 0; i < used; ++i) {
          Run& run = runs[i];
          if (run.finished || round < i % 3 || (round + i) % 4 == 3) continue;
          if (!run.started) lanes.start(i);
          run.started = true;
          const std::string& message = messages[run.message];
          if (message.size() - run.done >= kChunk) {
            lanes.feed(i, reinterpret_cast<const std::uint8_t*>(message.data()) + run.done);
            run.done += kChunk;
            continue;
          }
          Md5 rest = lanes.rest(i);
          rest.update(message.data() + run.done, message.size() - run.done);
          EXPECT_EQ(digestText(rest.finish()), digestText(scalarDigest(message)))
              << "lane " << i << ", length " << message.size();
          run.finished = true;
          --left;
        }
        lanes.advance();
      }
    }
  }
}

}  // namespace
}  // namespace hashwick
