// SPDX-License-Identifier: MIT
// The command's front end: reads the option, runs the operand loop, writes
// the operands' lines and the error lines, and chooses the exit status
// (a tree's listing lines are the listing's, through Output).
#include <cstdlib>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "digest.h"
#include "escape.h"
#include "fs.h"
#include "options.h"
#include "output.h"
#include "process.h"
#include "progress.h"
#include "std-streams.h"
#include "terminal.h"
#include "walk.h"

namespace hashwick {
namespace {

constexpr std::string_view kName = "hashwick";

void writeHelp(std::string_view programName) {
  const std::string help = helpText(programName);
  // One write per line.
  const std::size_t firstLine = help.find('\n') + 1;
  writeErr(std::string_view(help).substr(0, firstLine));
  writeErr(std::string_view(help).substr(firstLine));
}

// Error lines are written in parts, never joined first: an operand may be
// long, and the line must go out even when memory has run out.
void reportError(std::string_view text) { writeErr({kName, ": ", text, "\n"}); }

void reportError(std::string_view operand, std::string_view text) {
  writeErr({kName, ": ", operand, ": ", text, "\n"});
}

// Writes the line of an operand's digest (`named`: with the operand), or
// its error line; false for an error. The line is written whole, in one
// piece; in parts where memory for that has run out.
bool writeArgLine(const std::string& operand, const Result<std::string>& digest, bool named) {
  if (!digest) {
    reportError(operand, digest.error().text);
    return false;
  }
  const bool escaped = named && hasLineBreak(operand);
  try {
    static std::string line;
    line.clear();
    if (escaped) line += '\\';
    line += *digest;
    if (named) {
      line += "  ";
      if (escaped)
        // Marked and escaped: a line break in the operand cannot make up lines.
        appendEscaped(line, operand);
      else
        line += operand;
    }
    line += '\n';
    writeOut(std::string_view(line));
  } catch (const std::bad_alloc&) {
    if (escaped) {
      reportError(operand, kOutOfMemory);
      return false;
    }
    if (named)
      writeOut({*digest, "  ", operand, "\n"});
    else
      writeOut({*digest, "\n"});
  }
  return true;
}

// Lists the tree of one operand; false if it failed. Memory that runs out
// is this operand's failure, and the next one is tried.
bool runTree(FileSystem& fs, Output& out, const std::string& operand) {
  try {
    auto kind = fs.statFollow(operand);
    if (!kind || *kind != FileKind::Directory) {
      reportError(operand, "not a directory");
      return false;
    }
    if (auto done = hashDir(fs, out, operand); !done) {
      // Every other error of a listing names its path already.
      if (done.error().kind == ErrorKind::OutOfMemory)
        reportError(operand, kOutOfMemory);
      else
        reportError(done.error().text);
      return false;
    }
    return true;
  } catch (const std::bad_alloc&) {
    reportError(operand, kOutOfMemory);
    return false;
  }
}

// The progress line of a run, where standard error is a terminal that can
// show one; the walk and the digests feed it while this lives.
class ProgressScope {
 public:
  ProgressScope() {
    if (startProgress()) activeProgress = &progress_.emplace();
  }
  ProgressScope(const ProgressScope&) = delete;
  ProgressScope& operator=(const ProgressScope&) = delete;
  ~ProgressScope() { activeProgress = nullptr; }

  // The operand at hand, which the line names until a walk names its files.
  void naming(const std::string& operand) {
    if (progress_) progress_->setName(&operand);
  }

 private:
  std::optional<Progress> progress_;
};

int run(const std::vector<std::string>& argv) {
  const std::string_view programName = argv.empty() ? kName : std::string_view(argv[0]);
  std::vector<std::string_view> args;
  for (std::size_t i = 1; i < argv.size(); ++i) args.push_back(argv[i]);

  const OptionResult options = readOptions(args);
  switch (options.outcome) {
    case OptionOutcome::Help:
      writeHelp(programName);
      return 0;
    case OptionOutcome::Failed:
      writeErr(options.message + "\n");
      writeHelp(programName);
      return 2;
    case OptionOutcome::Run:
      break;
  }

  const std::size_t count = args.size() - options.firstOperand;
  if (count == 0) {
    writeErr("usage: hashwick [-r] <string|file|dir> [more...]\n");
    return 1;
  }

  FileSystem& fs = systemFileSystem();
  // The file the lines go to is looked up where it may be among the files
  // read: a listing's, or one of several operands.
  StandardOutput out(options.recursive || count > 1);
  ProgressScope progress;
  bool failed = false;
  // The operands as the command line holds them, with no copy: args[i] is
  // argv[i + 1].
  const std::span<const std::string> operands(&argv[options.firstOperand + 1], count);
  if (options.recursive) {
    for (const std::string& operand : operands) {
      progress.naming(operand);
      if (!runTree(fs, out, operand)) failed = true;
    }
  } else {
    hashArgs(fs, out, operands, [&](std::size_t i, const Result<std::string>& digest) {
      if (!writeArgLine(operands[i], digest, count > 1)) failed = true;
    });
  }
  return failed ? 1 : 0;
}

// A listing cut short by a full disk or a closed output must not pass for a
// complete one: a failed write to standard output is reported once, at the
// end, and makes a successful run fail. (Help and option errors write to
// standard error only, so their statuses stand.)
int finish(int status) {
  // Nothing of the progress line is left, whatever the status.
  endProgress();
  const std::optional<std::string> reason = outputFailure();
  if (!reason) return status;
  reportError("write error", *reason);
  return status == 0 ? 1 : status;
}

}  // namespace
}  // namespace hashwick

int main(int argc, char** argv) {
  hashwick::initProcess();
  int status;
  try {
    status = hashwick::run(hashwick::commandArguments(argc, argv));
  } catch (const std::bad_alloc&) {
    // Too little memory to take the command line at all.
    hashwick::reportError(hashwick::kOutOfMemory);
    status = 1;
  }
  return hashwick::finish(status);
}
