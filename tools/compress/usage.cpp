// Usage text and version line of compress, and the answer to the options
// that stand before any work. Owns no globals.
#include "tools/compress/usage.h"

#include "common/info_option.h"

namespace tovak {

std::string CompressUsage() {
  // A raw string, so its line ends and indentation print exactly as written; the final line end
  // stands just before the closing delimiter.
  return R"(Usage: tovak-compress [B]
       tovak-compress --help | --version

Rebuilds the signature store TK_Dups.Sig of the current directory: copies
every signature, in key order, into TK_dups.new, keeps the old store as
TK_Dups.Bak and puts the new one in its place. Run it in the directory that
holds the store (IVRELPATH), while tovak is not running.

  B      (any first word beginning with B or b) delete the backup
         TK_Dups.Bak when finished instead of keeping it

Exit codes:
  0  done
  1  no TK_Dups.Sig in the current directory
  2  a refused option
  3  the disk is full, or the new store refused a signature
  other  the code of the file or store error that stopped it

Installed as tovak-compress (Debian's ncompress owns the name compress);
the build tree calls it compress. The full manual: man tovak-compress
(man/tovak-compress.1 in the source tree).
)";
}

// Carries its own line end, since fputs adds none.
std::string CompressVersionLine() { return "tovak-compress 1.01\n"; }

// Decides only from what FindInfoOption reports; args are not changed, so main can hand the same
// words to RunCompress.
int AnswerCompressInfoOption(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  const InfoOption option = FindInfoOption(args, false);
  switch (option.kind) {
    // -1 tells main to go on to RunCompress.
    case InfoKind::kNone:
      return -1;
    case InfoKind::kHelp:
      std::fputs(CompressUsage().c_str(), out);
      return 0;
    case InfoKind::kVersion:
      std::fputs(CompressVersionLine().c_str(), out);
      return 0;
    case InfoKind::kUnknown:
      // The refused word is shown as FindInfoOption gave it, and the code is 2, the usage text's
      // code for a refused option.
      std::fprintf(err, "tovak-compress: unknown option %s (try tovak-compress --help)\n",
                   option.word.c_str());
      return 2;
  }
  // Reached only for a kind outside the four cases, which then counts as a request for the work.
  return -1;
}

}  // namespace tovak
