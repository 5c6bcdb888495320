// Tests of the names a file attach from another system never sends on:
// this system's own files and mail waiting to be tossed, in any letter
// case (any name whose extension starts with a day's two letters is taken
// for a mail archive, as the unpacking takes it), against names the mailer
// receives for people.
#include "mail/inboundfiles.h"

#include <gtest/gtest.h>

#include <string>

namespace tovak {
namespace {

TEST(InboundFiles, OwnAndMailNamesAreNeverAttachable) {
  struct Case {
    const char* name;
    bool own_or_mail;
  };
  constexpr Case kCases[] = {
      {"BadPkt.000", true},   {"badpkt.012", true},      {"BadArc.003", true},    {"TK_Dups.Sig", true},
      {"TK_Dups.Lck", true},  {"tk_dups.bak", true},     {"TK_dups.new", true},   {"TK_Unarc.rec", true},
      {"TK_Seen.lst", true},  {"TKMOVE.INT", true},      {"tkarc.tmp", true},     {"Tovak.CRF", true},
      {"Tovak.log", true},    {"TK_Dups.Sig.rdo", true}, {"00fa000d.bsy", true},  {"00fa000d.CSY", true},
      {"00fa000d.tkb", true}, {"0000fffe.pkt", true},    {"0000FFFE.PKT", true},  {"00010002.mo0", true},
      {"00010002.SUa", true}, {"00010002.we9", true},    {"nodelist.z12", false}, {"report.txt", false},
      {"brought.zip", false}, {"Badge.zip", false},      {"tkfont.zip", false},   {"movie.mov", true},
      {"frame.fra", true},    {"sat.img", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsOwnOrMailFileName(c.name), c.own_or_mail);
  }
}

}  // namespace
}  // namespace tovak
