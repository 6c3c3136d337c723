// SPDX-License-Identifier: MIT
// What a verifier does with hashwick's output: reads a listing, or the
// named lines of operand mode, back into names and digests. A line that
// begins with a backslash is marked: its name is unescaped ("\\", "\n",
// "\r"). A listing line splits at its last colon, a named line after the
// digest and its two spaces. The tests check that this gives back exactly
// the files of any tree, whatever their names, so no name can forge a line.
//
// Also random trees of hostile names, for those tests to list.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace listing_reader {

// A name and its digest, as a line gives them; `marked` if the line was.
struct Line {
  std::string name, digest;
  bool marked = false;
  bool operator==(const Line&) const = default;
};

// The name of a marked line without its escapes; none if an escape is one
// the command never writes.
inline std::optional<std::string> unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    // A letter of kLetters stands for the character at its place in kMeant.
    constexpr std::string_view kLetters = "\\nr", kMeant = "\\\n\r";
    const std::size_t at = kLetters.find(text[i]);
    if (at == std::string_view::npos) return std::nullopt;
    out += kMeant[at];
  }
  return out;
}

inline bool isDigest(std::string_view s) {
  return s.size() == 32 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// The lines of `text`, each without its line feed; none unless every line
// ends with one.
inline std::optional<std::vector<std::string_view>> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    out.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  return out;
}

// A name as a line holds it, unescaped if the line is marked. No line holds
// a carriage return: some readers take it for the end of a line.
inline std::optional<std::string> name(std::string_view text, bool marked) {
  if (text.find('\r') != std::string_view::npos) return std::nullopt;
  if (marked) return unescape(text);
  return std::string(text);
}

// One listing: its root (`name` of the first line, no digest) and its
// files. None if any line could not come from the command.
struct Listing {
  Line root;
  std::vector<Line> files;
  bool operator==(const Listing&) const = default;
};

inline std::optional<Listing> readListing(std::string_view text) {
  const auto all = lines(text);
  if (!all || all->empty()) return std::nullopt;
  Listing listing;
  for (std::size_t i = 0; i < all->size(); ++i) {
    std::string_view line = (*all)[i];
    Line read;
    read.marked = line.starts_with('\\');
    if (read.marked) line.remove_prefix(1);
    if (i == 0) {
      auto root = name(line, read.marked);
      if (!root) return std::nullopt;
      listing.root = {*root, "", read.marked};
      continue;
    }
    const std::size_t colon = line.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto file = name(line.substr(0, colon), read.marked);
    if (!file || !isDigest(line.substr(colon + 1))) return std::nullopt;
    read.name = std::move(*file);
    read.digest = line.substr(colon + 1);
    listing.files.push_back(std::move(read));
  }
  return listing;
}

// The named lines of operand mode ("<digest>  <operand>").
inline std::optional<std::vector<Line>> readNamedLines(std::string_view text) {
  const auto all = lines(text);
  if (!all) return std::nullopt;
  std::vector<Line> out;
  for (std::string_view line : *all) {
    Line read;
    read.marked = line.starts_with('\\');
    if (read.marked) line.remove_prefix(1);
    if (line.size() < 34 || !isDigest(line.substr(0, 32)) || line.substr(32, 2) != "  ")
      return std::nullopt;
    auto operand = name(line.substr(34), read.marked);
    if (!operand) return std::nullopt;
    read.name = std::move(*operand);
    read.digest = line.substr(0, 32);
    out.push_back(std::move(read));
  }
  return out;
}

// Whether the command marks a listing line of `name`: one that holds a line
// break, or, where "/" is the separator, begins with a backslash.
inline bool marksListingName(std::string_view name, char separator) {
  return name.find_first_of("\n\r") != std::string_view::npos ||
         (separator == '/' && name.starts_with('\\'));
}

// What the bytes of a random name may be.
enum class Alphabet {
  Any,          // every byte but "/" and NUL
  Text,         // the dangerous pieces alone, in ASCII: a command line under Wine
  WindowsName,  // what a Windows file name may hold, none of the dangerous bytes
};

// A name made of the pieces that forge lines (line feeds, carriage
// returns, backslashes, colons, "\n" spelled out, 32 hex digits) and, for
// Alphabet::Any, random bytes.
inline std::string hostileName(std::mt19937& rng, Alphabet alphabet) {
  static const char* const kPieces[] = {"\n",
                                        "\r",
                                        "\\",
                                        ":",
                                        "\\n",
                                        "\\\\",
                                        "\r\n",
                                        "a",
                                        "B",
                                        ":0cc175b9c0f1b6a831c399e269772661",
                                        "0cc175b9c0f1b6a831c399e269772661",
                                        " ",
                                        "  ",
                                        "."};
  static const char* const kWindowsPieces[] = {
      "a", "B", ".", " ", "-", "0cc175b9c0f1b6a831c399e269772661", "\xc3\xa9", "_"};
  std::string out;
  do {
    out.clear();
    const std::size_t count = 1 + rng() % 4;
    for (std::size_t i = 0; i < count; ++i) {
      if (alphabet == Alphabet::WindowsName) {
        out += kWindowsPieces[rng() % std::size(kWindowsPieces)];
      } else if (alphabet == Alphabet::Any && rng() % 3 == 0) {
        char c;
        do c = static_cast<char>(rng());
        while (c == '/' || c == '\0');
        out += c;
      } else {
        out += kPieces[rng() % std::size(kPieces)];
      }
    }
  } while (out == "." || out == "..");
  return out;
}

// Contents for the files of random trees (their digests are in
// e2e_target.h).
inline constexpr const char* kContents[] = {"", "a\n", "b\n", "c\n", "hello\n"};

// A random tree: its files (paths with "/" between names, and contents)
// and its directories, parents before children.
struct Tree {
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> dirs;
};

inline void addRandom(Tree& tree, const std::string& dir, int depth, std::mt19937& rng,
                      Alphabet alphabet) {
  std::set<std::string> taken;
  const std::size_t count = rng() % 6;
  for (std::size_t i = 0; i < count; ++i) {
    std::string n = hostileName(rng, alphabet);
    // Windows names are the same in any case.
    std::string folded = n;
    if (alphabet == Alphabet::WindowsName)
      std::transform(folded.begin(), folded.end(), folded.begin(), [](char c) { return c | 0x20; });
    if (!taken.insert(folded).second) continue;
    std::string path = dir;
    if (!path.empty()) path += '/';
    path += n;
    if (depth > 0 && rng() % 4 == 0) {
      tree.dirs.push_back(path);
      addRandom(tree, path, depth - 1, rng, alphabet);
    } else {
      tree.files.emplace_back(path, kContents[rng() % std::size(kContents)]);
    }
  }
}

inline Tree randomTree(std::mt19937& rng, Alphabet alphabet) {
  Tree tree;
  addRandom(tree, "", 3, rng, alphabet);
  return tree;
}

// The names of a path, split at "/".
inline std::vector<std::string> elements(const std::string& path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1)
    out.push_back(path.substr(start, slash - start));
  out.push_back(path.substr(start));
  return out;
}

// The files of `tree` in the walk's order (each directory's names in byte
// order, a directory's contents at its place), with `separator` between
// names and the digests that `digest` gives for their contents.
template <typename Digest>
std::vector<Line> expectedFiles(const Tree& tree, char separator, Digest digest) {
  std::vector<std::pair<std::vector<std::string>, Line>> sorted;
  for (const auto& [path, data] : tree.files) {
    std::string shown = path;
    std::replace(shown.begin(), shown.end(), '/', separator);
    sorted.push_back({elements(path), {shown, digest(data), marksListingName(shown, separator)}});
  }
  std::sort(sorted.begin(), sorted.end(),
            [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<Line> out;
  out.reserve(sorted.size());
  for (auto& entry : sorted) out.push_back(std::move(entry.second));
  return out;
}

}  // namespace listing_reader
