// SPDX-License-Identifier: MIT
// Linked into hashwick_pinned only, a build of the command for the tests:
// before main runs, pins the MD5 kernels named by the environment variables
// HASHWICK_PINNED_MD5 (single-stream) and HASHWICK_PINNED_MD5_MULTI
// (multi-buffer), so that the end-to-end suite runs on every kernel this
// processor can execute from one build. A kernel this build lacks or this
// processor cannot run ends the program with status 77 and says so. With
// HASHWICK_PINNED_RECORD naming a file, the program writes there as it
// exits the kernels its digests went through, "single NAME" and "multi
// NAME" (E2e.PinnedKernelsAreTheOnesThatRun reads it); its output, errors
// and status are the command's. The command itself has no such hook.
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

// The name of the first variant that `matches`, or "?".
template <typename Variant, typename Match>
std::string_view nameOf(std::span<const Variant> variants, Match matches) {
  for (const Variant& v : variants)
    if (matches(v)) return v.name;
  return "?";
}

// The kernels every digest of the run was made with: those md5Blocks() and
// md5MultiKernel() hand to Md5 and Md5Multi.
void recordKernels() {
  std::FILE* f = std::fopen(std::getenv("HASHWICK_PINNED_RECORD"), "w");
  if (f == nullptr) return;
  const hashwick::Md5BlocksFn single = hashwick::md5Blocks();
  const hashwick::Md5MultiKernel multi = hashwick::md5MultiKernel();
  const std::string_view names[] = {
      nameOf(hashwick::md5Variants(), [&](const auto& v) { return v.blocks == single; }),
      nameOf(hashwick::md5MultiVariants(), [&](const auto& v) {
        return v.kernel.blocks == multi.blocks && v.kernel.lanes == multi.lanes;
      })};
  std::fprintf(f, "single %.*s\nmulti %.*s\n", static_cast<int>(names[0].size()), names[0].data(),
               static_cast<int>(names[1].size()), names[1].data());
  std::fclose(f);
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
  // After the lists of kernels are made, so that they outlive the record.
  if (std::getenv("HASHWICK_PINNED_RECORD") != nullptr) std::atexit(recordKernels);
  return true;
}();

}  // namespace
