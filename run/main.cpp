// Program entry of tovak: one run with the command-line parameters; the
// exit handler's code becomes the process exit code.
#include <string>
#include <vector>

#include "run/driver.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return tovak::RunTovak(args);
}
