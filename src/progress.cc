// SPDX-License-Identifier: MIT
#include "progress.h"

#include <algorithm>

#include "process.h"
#include "terminal.h"
#include "utf8.h"

namespace hashwick {

Progress* activeProgress = nullptr;

namespace {

// The first second shows nothing; after it the line is redrawn four
// times a second, and at the next reading of the clock after a line
// written to the terminal erased it.
constexpr std::uint64_t kQuietMs = 1000;
constexpr std::uint64_t kRedrawMs = 250;

// A name gets no room below this many columns.
constexpr std::size_t kLeastNameColumns = 8;

// The code point of the UTF-8 sequence at the start of `s` and its length;
// length 0 where none begins there (a stray, overlong or cut-off sequence,
// a surrogate, beyond U+10FFFF).
struct Decoded {
  char32_t code = 0;
  std::size_t length = 0;
};

Decoded decode(std::string_view s) {
  char32_t code = 0;
  const std::size_t length = decodeUtf8(s, code);
  if (length == 0 || (code >= 0xD800 && code <= 0xDFFF)) return {};
  return {code, length};
}

// Whether a terminal must not be given `c`: controls (C0, DEL, C1) and
// the format characters that change how the text around them shows
// (zero-width ones, direction marks, embeddings, overrides and isolates,
// the byte-order mark).
bool unsafe(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF ||
         (c >= 0xFFF9 && c <= 0xFFFB);
}

// The columns a shown character takes: combining marks none, the wide
// characters of East Asian scripts and emoji two, others one.
std::size_t columnsOf(char32_t c) {
  if ((c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) ||
      (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F))
    return 0;
  if ((c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF && c != 0x303F) ||
      (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
      (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
      (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1FAFF) ||
      (c >= 0x20000 && c <= 0x3FFFD))
    return 2;
  return 1;
}

// One shown character of a name: its bytes as the terminal gets them.
struct Shown {
  std::string_view text;
  std::size_t columns;
};

// The shown characters of `name`, front to back, to `each`.
template <typename Each>
void forEachShown(std::string_view name, bool utf8, Each each) {
  while (!name.empty()) {
    const Decoded d = decode(name);
    if (d.length == 0 || unsafe(d.code) || (!utf8 && d.code >= 0x80)) {
      each(Shown{"?", 1});
      name.remove_prefix(d.length == 0 ? 1 : d.length);
    } else {
      each(Shown{name.substr(0, d.length), columnsOf(d.code)});
      name.remove_prefix(d.length);
    }
  }
}

void appendCount(std::string& out, std::uint64_t n, std::string_view one, std::string_view many) {
  out += std::to_string(n);
  out += n == 1 ? one : many;
}

// A duration in whole seconds as "M:SS" or "H:MM:SS".
std::string duration(std::uint64_t seconds) {
  const auto twoDigits = [](std::uint64_t n) {
    return std::string(n < 10 ? "0" : "") + std::to_string(n);
  };
  const std::uint64_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
  if (h > 0) return std::to_string(h) + ":" + twoDigits(m) + ":" + twoDigits(s);
  return std::to_string(m) + ":" + twoDigits(s);
}

}  // namespace

std::string byteCount(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static constexpr std::string_view kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  std::size_t unit = 0;
  std::uint64_t scale = 1024;
  while (unit + 1 < std::size(kUnits) && bytes / scale >= 1024) {
    scale *= 1024;
    ++unit;
  }
  // Tenths, rounded down: a count never shows more than was read.
  const std::uint64_t tenths = bytes / scale * 10 + bytes % scale * 10 / scale;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " +
         std::string(kUnits[unit]);
}

std::size_t appendShownName(std::string& out, std::string_view name, std::size_t columns,
                            bool utf8) {
  std::size_t total = 0;
  forEachShown(name, utf8, [&](Shown s) { total += s.columns; });
  if (total <= columns) {
    forEachShown(name, utf8, [&](Shown s) { out += s.text; });
    return total;
  }
  constexpr std::string_view kCut = "...";
  if (columns < kCut.size()) return 0;
  // Characters are left out from the front until the rest fits behind "...".
  const std::size_t room = columns - kCut.size();
  std::size_t kept = total;
  std::size_t dropped = 0;
  forEachShown(name, utf8, [&](Shown s) {
    if (kept > room) {
      kept -= s.columns;
      ++dropped;
    }
  });
  out += kCut;
  std::size_t index = 0;
  forEachShown(name, utf8, [&](Shown s) {
    if (index++ >= dropped) out += s.text;
  });
  return kCut.size() + kept;
}

std::string progressLine(const ProgressFigures& f, std::size_t columns, bool utf8) {
  std::string line;
  if (f.size > 0) {
    if (f.files > 0) {
      appendCount(line, f.files, " file  ", " files  ");
    }
    line += byteCount(std::min(f.fileBytes, f.size));
    line += " of ";
    line += byteCount(f.size);
  } else {
    appendCount(line, f.files, " file  ", " files  ");
    line += byteCount(f.bytes);
  }
  if (f.rate > 0) {
    line += "  ";
    line += byteCount(f.rate);
    line += "/s";
    if (f.size > f.fileBytes) {
      line += "  ";
      line += duration((f.size - f.fileBytes + f.rate - 1) / f.rate);
      line += " left";
    }
  }
  const std::size_t room = columns > 0 ? columns - 1 : 0;
  if (line.size() >= room) {
    // The figures are ASCII: a byte is a column.
    line.resize(room);
    return line;
  }
  if (!f.name.empty() && room - line.size() >= 2 + kLeastNameColumns) {
    line += "  ";
    appendShownName(line, f.name, room - line.size(), utf8);
  }
  return line;
}

Progress::Progress() : start_(coarseClock()), due_(start_ + kQuietMs), sampledAt_(start_) {}

void Progress::check() {
  const std::uint64_t now = coarseClock();
  // Drawn when due, and again at once where a line written since took it
  // away.
  if (now < due_ && (!drawn_ || progressShown())) return;
  draw(now);
}

void Progress::draw(std::uint64_t now) {
  if (now >= sampledAt_ + kRedrawMs) {
    const std::uint64_t lately = (bytes_ - sampledBytes_) * 1000 / (now - sampledAt_);
    // Smoothed, so that one slow moment does not make the figure jump.
    rate_ = rate_ == 0 ? lately : (rate_ + lately) / 2;
    sampledAt_ = now;
    sampledBytes_ = bytes_;
  }
  ProgressFigures figures{files_, bytes_, rate_, size_, fileBytes_, {}};
  if (name_ != nullptr) figures.name = *name_;
  drawProgress(progressLine(figures, terminalColumns(), terminalUtf8()));
  drawn_ = true;
  due_ = now + kRedrawMs;
}

}  // namespace hashwick
