// SPDX-License-Identifier: MIT
// The command's front end: reads the option, runs the operand loop, writes
// the result and error lines, and chooses the exit status.
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console.h"
#include "digest.h"
#include "fs.h"
#include "options.h"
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

void reportError(std::string_view text) {
  std::string line(kName);
  line += ": ";
  line += text;
  line += '\n';
  writeErr(line);
}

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
  StandardOutput out;
  bool failed = false;
  for (std::size_t i = options.firstOperand; i < args.size(); ++i) {
    const std::string operand(args[i]);
    if (options.recursive) {
      auto kind = fs.statFollow(operand);
      if (!kind || *kind != FileKind::Directory) {
        reportError(operand + ": not a directory");
        failed = true;
        continue;
      }
      if (auto done = hashDir(fs, out, operand); !done) {
        reportError(done.error().text);
        failed = true;
      }
      continue;
    }
    auto digest = hashArg(fs, operand);
    if (!digest) {
      reportError(operand + ": " + digest.error().text);
      failed = true;
      continue;
    }
    std::string line = std::move(*digest);
    if (count > 1) {
      line += "  ";
      line += operand;
    }
    line += '\n';
    writeOut(line);
  }
  return failed ? 1 : 0;
}

// A listing cut short by a full disk or a closed output must not pass for a
// complete one: a failed write to standard output is reported once, at the
// end, and makes a successful run fail. (Help and option errors write to
// standard error only, so their statuses stand.)
int finish(int status) {
  const std::optional<std::string> reason = outputFailure();
  if (!reason) return status;
  reportError("write error: " + *reason);
  return status == 0 ? 1 : status;
}

}  // namespace
}  // namespace hashwick

int main(int argc, char** argv) {
  hashwick::initProcess();
  return hashwick::finish(hashwick::run(hashwick::commandArguments(argc, argv)));
}
