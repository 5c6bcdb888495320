// Program entry of compress: passes the parameters to RunCompress, which
// does the work and gives the exit code.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/compress/compress.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return tovak::RunCompress(args, stdout);
}
