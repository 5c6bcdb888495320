// Program entry of tovak-post: the command line, the text on standard
// input, the path written on standard output and problems on standard
// error; RunPost gives the exit code.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/post/post.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return tovak::RunPost(args, stdin, stdout, stderr);
}
