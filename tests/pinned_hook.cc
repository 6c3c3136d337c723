// SPDX-License-Identifier: MIT
// Linked into hashwick_pinned only, a build of the command for the tests:
// before main runs, pins the MD5 kernels named by the environment variables
// HASHWICK_PINNED_MD5 (single-stream) and HASHWICK_PINNED_MD5_MULTI
// (multi-buffer), so that the end-to-end suite runs on every kernel this
// processor can execute from one build. A kernel this build lacks or this
// processor cannot run ends the program with status 77 and says so. The
// command itself has no such hook.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "md5-dispatch.h"
#include "md5-multi.h"
#include "md5.h"

namespace {

template <typename Variant>
bool runsHere(std::span<const Variant> variants, std::string_view name) {
  if (name == "auto") return true;
  for (const Variant& v : variants)
    if (v.name == name) return true;
  return false;
}

std::string_view env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : "auto";
}

const bool pinned = [] {
  const std::string_view single = env("HASHWICK_PINNED_MD5");
  const std::string_view multi = env("HASHWICK_PINNED_MD5_MULTI");
  for (const auto& [name, runs] : {std::pair{single, runsHere(hashwick::md5Variants(), single)},
                                   std::pair{multi, runsHere(hashwick::md5MultiVariants(), multi)}})
    if (!runs) {
      std::fprintf(stderr, "hashwick_pinned: MD5 kernel %.*s does not run on this processor\n",
                   static_cast<int>(name.size()), name.data());
      std::exit(77);
    }
  hashwick::md5PinKernels(single, multi);
  return true;
}();

}  // namespace
