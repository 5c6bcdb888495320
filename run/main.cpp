// Program entry of tovak: --help, --version and refused options are
// answered before any run; --check checks the configuration instead of a
// run; otherwise one run with the command-line parameters, whose exit
// handler's code becomes the process exit code.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "run/check.h"
#include "run/driver.h"
#include "run/usage.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const int answered = tovak::AnswerInfoOption(args, stdout, stderr);
  if (answered >= 0) return answered;
  if (std::find(args.begin(), args.end(), tovak::kCheckOption) != args.end()) {
    return tovak::CheckConfiguration(args, stdout);
  }
  return tovak::RunTovak(args);
}
