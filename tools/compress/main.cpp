// Program entry of compress: --help, --version and refused options are
// answered before any work; otherwise the parameters go to RunCompress,
// which does the work and gives the exit code.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tools/compress/compress.h"
#include "tools/compress/usage.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const int answered = tovak::AnswerCompressInfoOption(args, stdout, stderr);
  if (answered >= 0) return answered;
  return tovak::RunCompress(args, stdout, tovak::platform::StandardOutputIsTerminal());
}
