// SPDX-License-Identifier: MIT
// The block loop every SIMD multi-buffer kernel shares: MD5's 64 steps on
// G independent groups of lanes, interleaved step by step so that one
// group's chain of dependent instructions leaves room for the others.
//
// A kernel supplies only what differs between instruction sets, as a traits
// type V in an anonymous namespace of its own source file (so that each
// instantiation stays inside the file compiled for its instruction set):
//
//   using Vec = ...;                       // one 32-bit element per lane
//   static constexpr std::size_t kLanes;   // lanes in one Vec
//   static Vec load(const std::uint32_t* p);          // kLanes words
//   static void store(std::uint32_t* p, Vec v);
//   static Vec splat(std::uint32_t x);
//   static Vec add(Vec x, Vec y);
//   template <int I> static Vec mix(Vec b, Vec c, Vec d);  // F, G, H or I
//   template <int S> static Vec rotl(Vec x);               // 0 < S < 32
//   // One 64-byte block from each of kLanes messages, at `offset` in each,
//   // transposed so that m[w] holds word w of every lane.
//   static void loadTransposed(Vec m[16], const std::uint8_t* const* data,
//                              std::size_t offset);
//
// and defines its entry point from the registry (md5-kernels.def) with
//
//   Md5MultiFn md5MultiBlocksFor_<isa>(int groups) {
//     return md5simd::blocksFor<V, Md5Isa::<isa>>(groups);
//   }
//
// which instantiates the block loop for each count of groups the registry
// lists for the instruction set, and for no other.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "md5-kernels.h"
#include "md5-rounds.h"

namespace hashwick::md5simd {

// Step I for every group; m[16 * g + w] is message word w of group g.
template <class V, int I, int G>
inline void step(typename V::Vec (&a)[G], const typename V::Vec (&b)[G],
                 const typename V::Vec (&c)[G], const typename V::Vec (&d)[G],
                 const typename V::Vec* m) {
  const typename V::Vec t = V::splat(md5rounds::kConstant[I]);
  // A named constant: the rotation must be an immediate even at -O0.
  constexpr int s = md5rounds::rotation(I);
  for (int g = 0; g < G; ++g) {
    a[g] = V::add(a[g], V::add(t, m[16 * g + md5rounds::word(I)]));
    a[g] = V::add(a[g], V::template mix<I>(b[g], c[g], d[g]));
    a[g] = V::add(V::template rotl<s>(a[g]), b[g]);
  }
}

// An Md5MultiFn over G groups of V::kLanes lanes; group g is lanes
// g * V::kLanes to (g + 1) * V::kLanes - 1.
template <class V, int G>
void blocks(std::uint32_t* state, const std::uint8_t* const* data, std::size_t blocks) {
  using Vec = typename V::Vec;
  constexpr std::size_t k = V::kLanes;
  constexpr std::size_t lanes = G * k;
  Vec a[G], b[G], c[G], d[G];
  for (int g = 0; g < G; ++g) {
    a[g] = V::load(state + k * g);
    b[g] = V::load(state + lanes + k * g);
    c[g] = V::load(state + 2 * lanes + k * g);
    d[g] = V::load(state + 3 * lanes + k * g);
  }
  for (std::size_t n = 0; n < blocks; ++n) {
    Vec m[16 * G];
    for (int g = 0; g < G; ++g) V::loadTransposed(m + 16 * g, data + k * g, n * 64);
    Vec a0[G], b0[G], c0[G], d0[G];
    for (int g = 0; g < G; ++g) a0[g] = a[g], b0[g] = b[g], c0[g] = c[g], d0[g] = d[g];
    md5rounds::allSteps(a, b, c, d,
                        [&m](auto i, auto& a, const auto& b, const auto& c, const auto& d) {
                          step<V, decltype(i)::value>(a, b, c, d, m);
                        });
    for (int g = 0; g < G; ++g) {
      a[g] = V::add(a[g], a0[g]);
      b[g] = V::add(b[g], b0[g]);
      c[g] = V::add(c[g], c0[g]);
      d[g] = V::add(d[g], d0[g]);
    }
  }
  for (int g = 0; g < G; ++g) {
    V::store(state + k * g, a[g]);
    V::store(state + lanes + k * g, b[g]);
    V::store(state + 2 * lanes + k * g, c[g]);
    V::store(state + 3 * lanes + k * g, d[g]);
  }
}

// The registry's multi-buffer kernels of instruction set `Isa`.
template <Md5Isa Isa>
struct Registered {
  static constexpr std::size_t count() {
    std::size_t n = 0;
    for (const Md5KernelEntry& k : kMd5Kernels)
      if (k.kind == Md5KernelKind::multi && k.isa == Isa) ++n;
    return n;
  }
  static constexpr std::array<Md5KernelEntry, count()> entries() {
    std::array<Md5KernelEntry, count()> out{};
    std::size_t n = 0;
    for (const Md5KernelEntry& k : kMd5Kernels)
      if (k.kind == Md5KernelKind::multi && k.isa == Isa) out[n++] = k;
    return out;
  }
};

// The block loop of traits V for `groups` groups of lanes, for each count
// the registry lists for `Isa`; null for any other count.
template <class V, Md5Isa Isa>
Md5MultiFn blocksFor(int groups) {
  static constexpr auto entries = Registered<Isa>::entries();
  return [groups]<std::size_t... I>(std::index_sequence<I...>) {
    // A registry line whose lanes are not its groups' lanes stops the build.
    static_assert(((entries[I].lanes == entries[I].groups * V::kLanes) && ...),
                  "md5-kernels.def: lanes must be groups times the instruction set's lanes");
    Md5MultiFn fn = nullptr;
    ((fn = groups == entries[I].groups ? blocks<V, entries[I].groups> : fn), ...);
    return fn;
  }(std::make_index_sequence<entries.size()>{});
}

}  // namespace hashwick::md5simd
