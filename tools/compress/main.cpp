// Program entry of compress. Placeholder until the compressor lands.
#include <cstdio>

int main() {
  std::printf("Compress F 1.16\n");
  return 0;
}
