// SPDX-License-Identifier: MIT
// Portable MD5 compression function (RFC 1321): the steps of
// md5rounds::scalarStep, each step's additions left for the compiler to
// order.
#include "md5-kernels.h"
#include "md5-rounds.h"

namespace hashwick {

void md5Blocks_portable(std::uint32_t state[4], const std::uint8_t* data, std::size_t blocks) {
  md5rounds::scalarBlocks(state, data, blocks, [](std::uint32_t&) {});
}

}  // namespace hashwick
