// SPDX-License-Identifier: MIT
// Lexical paths by Windows rules: "\" and "/" both separate elements, a
// drive letter ("C:") or a UNC prefix ("\\host\share") leads the path and
// is kept (its separators written "\"; "C:" alone is "C:."), and the paths
// formed here use "\".
#include <vector>

#include "path.h"

namespace hashwick {

namespace {

constexpr char kSep = '\\';

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of the leading volume: "C:" (2), "\\host\share" (up to the
// separator after the share), or nothing (0).
std::size_t volumeLength(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' && isLetter(path[0])) return 2;
  if (path.size() < 3 || !isSeparator(path[0]) || !isSeparator(path[1]) || isSeparator(path[2]))
    return 0;
  std::size_t i = 2;
  while (i < path.size() && !isSeparator(path[i])) ++i;  // the host
  if (i == path.size()) return i;
  ++i;
  while (i < path.size() && !isSeparator(path[i])) ++i;  // the share
  return i;
}

bool isDriveElement(std::string_view e) { return e.size() >= 2 && e[1] == ':' && isLetter(e[0]); }

std::vector<std::string_view> splitElements(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = i;
    while (j < path.size() && !isSeparator(path[j])) ++j;
    if (j > i) parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

// A path split into its volume (separators written as "\"), whether the
// rest starts at a root, and its clean elements.
struct Parts {
  std::string volume;
  bool rooted = false;
  std::vector<std::string_view> elements;
};

Parts splitClean(std::string_view path) {
  Parts p;
  const std::size_t vol = volumeLength(path);
  p.volume = std::string(path.substr(0, vol));
  for (char& c : p.volume)
    if (c == '/') c = kSep;
  const std::string_view rest = path.substr(vol);
  p.rooted = !rest.empty() && isSeparator(rest[0]);
  std::size_t leadingUps = 0;  // ".." elements that cannot be resolved
  for (std::string_view part : splitElements(rest)) {
    if (part == ".") continue;
    if (part == "..") {
      if (p.elements.size() > leadingUps) {
        p.elements.pop_back();
      } else if (!p.rooted) {
        p.elements.push_back(part);
        ++leadingUps;
      }
      continue;
    }
    p.elements.push_back(part);
  }
  return p;
}

std::string joinElements(const std::vector<std::string_view>& elements, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < elements.size(); ++i) {
    if (i != from) out += kSep;
    out += elements[i];
  }
  return out;
}

}  // namespace

std::string cleanPath(std::string_view path) {
  const Parts p = splitClean(path);
  std::string result = p.volume;
  if (p.rooted) result += kSep;
  if (p.elements.empty()) {
    if (!p.rooted && (p.volume.empty() || p.volume.size() == 2)) result += '.';
    return result;
  }
  // "x\..\C:y" must not turn into the drive-relative "C:y".
  if (p.volume.empty() && !p.rooted && isDriveElement(p.elements[0])) result += ".\\";
  result += joinElements(p.elements, 0);
  return result;
}

std::string joinPath(std::string_view dir, std::string_view name) {
  std::string joined(dir);
  // "C:" + "x" is "C:x" (relative to the drive's current directory), not "C:\x".
  const bool bareDrive = dir.size() == 2 && volumeLength(dir) == 2;
  if (!joined.empty() && !isSeparator(joined.back()) && !bareDrive) joined += kSep;
  joined += name;
  return cleanPath(joined);
}

}  // namespace hashwick
