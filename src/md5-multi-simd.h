// SPDX-License-Identifier: MIT
// The block loop every SIMD multi-buffer kernel shares: MD5's 64 steps on
// G independent groups of lanes, interleaved step by step so that one
// group's chain of dependent instructions leaves room for the others.
//
// Its vectors are the vector extension of GCC and Clang, one 32-bit word a
// lane, on which +, ^, &, |, ~, << and >> work lane by lane and
// __builtin_shufflevector picks words from two vectors; the compiler makes
// of them the instructions of the set a kernel's file is built for. A
// kernel is a traits type V in an anonymous namespace of its own source
// file (so that each instantiation stays inside the file compiled for its
// instruction set):
//
//   using Vec = std::uint32_t __attribute__((vector_size(bytes)));
//
// and, only where the instruction set has better than what the compiler
// makes of the plain operators:
//
//   template <int I> static Vec mix(Vec b, Vec c, Vec d);  // F, G, H or I
//   template <int S> static Vec rotl(Vec x);               // 0 < S < 32
//   static void settle(Vec& sum);  // after each addition: keeps their order
//
// It defines its entry point from the registry (md5-kernels.def) with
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
#include <cstring>
#include <utility>

#include "md5-kernels.h"
#include "md5-rounds.h"

namespace hashwick::md5simd {

template <class V>
constexpr std::size_t kLanes = sizeof(typename V::Vec) / sizeof(std::uint32_t);

template <class V>
inline typename V::Vec add(typename V::Vec x, typename V::Vec y) {
  typename V::Vec sum = x + y;
  if constexpr (requires { V::settle(sum); }) V::settle(sum);
  return sum;
}

// F, G, H or I, by round.
template <class V, int I>
inline typename V::Vec mix(typename V::Vec b, typename V::Vec c, typename V::Vec d) {
  if constexpr (requires { V::template mix<I>(b, c, d); })
    return V::template mix<I>(b, c, d);
  else if constexpr (I < 16)  // (b & c) | (~b & d)
    return d ^ (b & (c ^ d));
  else if constexpr (I < 32)  // (b & d) | (c & ~d)
    return c ^ (d & (b ^ c));
  else if constexpr (I < 48)
    return b ^ c ^ d;
  else
    return c ^ (b | ~d);
}

template <class V, int S>
inline typename V::Vec rotl(typename V::Vec x) {
  if constexpr (requires { V::template rotl<S>(x); })
    return V::template rotl<S>(x);
  else
    return (x << S) | (x >> (32 - S));
}

// Step I for every group; m[16 * g + w] is message word w of group g.
template <class V, int I, int G>
inline void step(typename V::Vec (&a)[G], const typename V::Vec (&b)[G],
                 const typename V::Vec (&c)[G], const typename V::Vec (&d)[G],
                 const typename V::Vec* m) {
  const typename V::Vec t = typename V::Vec{} + md5rounds::kConstant[I];
  // A named constant: the rotation must be an immediate even at -O0.
  constexpr int s = md5rounds::rotation(I);
  for (int g = 0; g < G; ++g) {
    a[g] = add<V>(a[g], add<V>(t, m[16 * g + md5rounds::word(I)]));
    a[g] = add<V>(a[g], mix<V, I>(b[g], c[g], d[g]));
    a[g] = add<V>(rotl<V, s>(a[g]), b[g]);
  }
}

// Words of x and y (x's numbered from 0, y's from the vector's size on)
// picked by `at(i)` for each word i of the result.
template <class Vec, auto at>
inline Vec pick(Vec x, Vec y) {
  return [&]<int... I>(std::integer_sequence<int, I...>) {
    return __builtin_shufflevector(x, y, at(I)...);
  }(std::make_integer_sequence<int, sizeof(Vec) / sizeof(std::uint32_t)>{});
}

// A 128-bit part is four words. Within each part, x's and y's words (or
// pairs of words, Width 2) of the low half of the part (the high half, if
// High), interleaved: what one unpack instruction does on x86.
template <int Width, bool High, class Vec>
inline Vec unpack(Vec x, Vec y) {
  constexpr int n = sizeof(Vec) / sizeof(std::uint32_t);
  return pick<Vec, [](int i) {
    const int from = i / Width % 2 == 0 ? 0 : n;
    return from + i / 4 * 4 + (High ? 2 : 0) + i % 4 / (2 * Width) * Width + i % Width;
  }>(x, y);
}

// The even parts of x, then the even parts of y (or the odd ones, if Odd).
template <bool Odd, class Vec>
inline Vec parts(Vec x, Vec y) {
  constexpr int n = sizeof(Vec) / sizeof(std::uint32_t);
  return pick<Vec, [](int i) {
    const int part = i / 4 % (n / 8);
    return (i < n / 2 ? 0 : n) + 4 * (2 * part + (Odd ? 1 : 0)) + i % 4;
  }>(x, y);
}

// The vector at p, aligned or not. (A copy into the vector would do, but
// GCC keeps the rows it is made into in memory.)
template <class Vec>
inline Vec loadUnaligned(const std::uint8_t* p) {
  typedef Vec Unaligned __attribute__((aligned(1), may_alias));
  return *reinterpret_cast<const Unaligned*>(p);
}

// Transposes the rows r (row i: as many words of lane i as there are lanes)
// into m: m[w] gets word w of every row. The unpacks transpose each four
// rows within each 128-bit part (r[4i + q], part j: word 4j + q of rows 4i
// to 4i + 3); then the parts are gathered, halves of them at a time.
template <class V>
inline void transposeRows(typename V::Vec* m, typename V::Vec (&r)[kLanes<V>]) {
  using Vec = typename V::Vec;
  constexpr int k = kLanes<V>;
  Vec t[k];
  for (int i = 0; i < k / 2; ++i) {
    t[2 * i] = unpack<1, false>(r[2 * i], r[2 * i + 1]);
    t[2 * i + 1] = unpack<1, true>(r[2 * i], r[2 * i + 1]);
  }
  for (int i = 0; i < k / 4; ++i) {
    r[4 * i] = unpack<2, false>(t[4 * i], t[4 * i + 2]);
    r[4 * i + 1] = unpack<2, true>(t[4 * i], t[4 * i + 2]);
    r[4 * i + 2] = unpack<2, false>(t[4 * i + 1], t[4 * i + 3]);
    r[4 * i + 3] = unpack<2, true>(t[4 * i + 1], t[4 * i + 3]);
  }
  for (int q = 0; q < 4; ++q) {
    if constexpr (k == 4) {
      m[q] = r[q];
    } else if constexpr (k == 8) {
      m[q] = parts<false>(r[q], r[4 + q]);
      m[4 + q] = parts<true>(r[q], r[4 + q]);
    } else {
      const Vec even01 = parts<false>(r[q], r[4 + q]), odd01 = parts<true>(r[q], r[4 + q]);
      const Vec even23 = parts<false>(r[8 + q], r[12 + q]);
      const Vec odd23 = parts<true>(r[8 + q], r[12 + q]);
      m[q] = parts<false>(even01, even23);
      m[4 + q] = parts<false>(odd01, odd23);
      m[8 + q] = parts<true>(even01, even23);
      m[12 + q] = parts<true>(odd01, odd23);
    }
  }
}

// One 64-byte block from each of V's lanes' messages, at `offset` in each,
// transposed so that m[w] holds word w of every lane: as many squares of
// rows as a block has runs of a vector's size.
template <class V>
inline void loadTransposed(typename V::Vec m[16], const std::uint8_t* const* data,
                           std::size_t offset) {
  using Vec = typename V::Vec;
  constexpr int k = kLanes<V>;
  for (int run = 0; run < 16 / k; ++run) {
    Vec r[k];
    for (int i = 0; i < k; ++i) r[i] = loadUnaligned<Vec>(data[i] + offset + run * sizeof(Vec));
    transposeRows<V>(m + run * k, r);
  }
}

// An Md5MultiFn over G groups of kLanes<V> lanes; group g is lanes
// g * kLanes<V> to (g + 1) * kLanes<V> - 1.
template <class V, int G>
void blocks(std::uint32_t* state, const std::uint8_t* const* data, std::size_t blocks) {
  using Vec = typename V::Vec;
  constexpr std::size_t k = kLanes<V>;
  constexpr std::size_t lanes = G * k;
  // State word w of group g is the k words at state + w * lanes + k * g.
  Vec a[G], b[G], c[G], d[G];
  for (int g = 0; g < G; ++g) {
    std::memcpy(&a[g], state + k * g, sizeof(Vec));
    std::memcpy(&b[g], state + lanes + k * g, sizeof(Vec));
    std::memcpy(&c[g], state + 2 * lanes + k * g, sizeof(Vec));
    std::memcpy(&d[g], state + 3 * lanes + k * g, sizeof(Vec));
  }
  for (std::size_t n = 0; n < blocks; ++n) {
    Vec m[16 * G];
    for (int g = 0; g < G; ++g) loadTransposed<V>(m + 16 * g, data + k * g, n * 64);
    Vec a0[G], b0[G], c0[G], d0[G];
    for (int g = 0; g < G; ++g) a0[g] = a[g], b0[g] = b[g], c0[g] = c[g], d0[g] = d[g];
    md5rounds::allSteps(a, b, c, d,
                        [&m](auto i, auto& a, const auto& b, const auto& c, const auto& d) {
                          step<V, decltype(i)::value>(a, b, c, d, m);
                        });
    for (int g = 0; g < G; ++g) {
      a[g] = add<V>(a[g], a0[g]);
      b[g] = add<V>(b[g], b0[g]);
      c[g] = add<V>(c[g], c0[g]);
      d[g] = add<V>(d[g], d0[g]);
    }
  }
  for (int g = 0; g < G; ++g) {
    std::memcpy(state + k * g, &a[g], sizeof(Vec));
    std::memcpy(state + lanes + k * g, &b[g], sizeof(Vec));
    std::memcpy(state + 2 * lanes + k * g, &c[g], sizeof(Vec));
    std::memcpy(state + 3 * lanes + k * g, &d[g], sizeof(Vec));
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
    static_assert(((entries[I].lanes == entries[I].groups * kLanes<V>)&&...),
                  "md5-kernels.def: lanes must be groups times the instruction set's lanes");
    Md5MultiFn fn = nullptr;
    ((fn = groups == entries[I].groups ? blocks<V, entries[I].groups> : fn), ...);
    return fn;
  }(std::make_index_sequence<entries.size()>{});
}

}  // namespace hashwick::md5simd
