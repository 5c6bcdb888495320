// Text files read line by line; see textfile.h.
#include "common/textfile.h"

#include "common/run_end.h"
#include "platform/file.h"

namespace tovak {

int ReadTextLines(std::string_view path,
                  const std::function<void(std::string& line, bool overlong)>& on_line) {
  platform::File file;
  int error = platform::OpenFile(path, platform::Access::kRead, file);
  if (error != 0) return error;
  std::string line;
  bool overlong = false;
  // This flag keeps a last line that has no line end from being lost, while a file that ends in LF
  // gives no extra empty line.
  bool pending = false;  // characters read since the last line end
  char buffer[4096];
  for (;;) {
    size_t got = 0;
    // CheckDos ends the run on a read error; a read of 0 bytes means the end of the file.
    CheckDos(platform::ReadFile(file, buffer, sizeof(buffer), got), TK_AT);
    if (got == 0) break;
    for (size_t i = 0; i < got; ++i) {
      char c = buffer[i];
      if (c == '\n') {
        // Only a CR right before the LF is removed, so a CR inside the line stays.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        on_line(line, overlong);
        line.clear();
        overlong = false;
        pending = false;
        continue;
      }
      pending = true;
      if (line.size() < kMaxKeptLine) {
        line += c;
      } else {
        // Characters beyond kMaxKeptLine are dropped, but the caller is told the line was longer.
        overlong = true;
      }
    }
  }
  if (pending) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    on_line(line, overlong);
  }
  platform::CloseQuietly(file);  // only read
  return 0;
}

}  // namespace tovak
