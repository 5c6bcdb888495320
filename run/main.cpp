// Program entry of tovak. Placeholder until the run driver lands.
#include <cstdio>

int main() {
  std::printf("Tovak F 1.16\n");
  return 0;
}
