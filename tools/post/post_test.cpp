// Tests of tovak-post: the table of refused command lines and texts, the
// message files it writes (number, header, control lines) and what the next
// tovak run makes of them (the packed copies of an echomail and of two
// netmails, header fields and control lines), the numbers above an area's
// high-water mark, the run lock it shares with tovak, and the refusals that
// keep a message from being lost later (a duplicate of the export, a
// directory of another user, a failed write).
#include "tools/post/post.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/text.h"
#include "node/log.h"
#include "tests/support/clock_testing.h"
#include "tests/support/local_echo.h"
#include "tests/support/test_util.h"
#include "tests/support/toss_node.h"

namespace tovak::test {
namespace {

namespace fs = std::filesystem;

struct PostResult {
  int code = -1;
  std::string out;
  std::string err;
};

// Rewinds a temporary file that RunPost has written into, reads it whole in 4096-byte pieces and
// closes it. The rewind is needed because the write position sits at the end of what was written,
// and the stream must not be used after this call.
std::string Drain(std::FILE* f) {
  std::string text;
  std::rewind(f);
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  std::fclose(f);
  return text;
}

// tovak-post in this process, in directory dir, with text on its standard
// input.
PostResult Post(const std::string& dir, const std::vector<std::string>& args,
                const std::string& text = "Hi\n") {
  // Makes the node's root the working directory, so the control and areas files that RunPost finds
  // by their default names are the node's own.
  ScopedChdir here(dir);
  // Standard input is a temporary file. It is rewound after the write so that RunPost reads the
  // text from its first byte. An empty text gives an empty input, which the tests pass when --file
  // names the text instead.
  std::FILE* in = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), in);
  std::rewind(in);
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  PostResult r;
  // RunPost only reads and writes the three streams; the caller still owns them, so `in` is closed
  // here and Drain closes `out` and `err`.
  r.code = RunPost(args, in, out, err);
  std::fclose(in);
  r.out = Drain(out);
  r.err = Drain(err);
  return r;
}

// The node 2:250/10 of the tests with its sysop's name, the area FIDOTEST
// for the downlinks 2:250/20 and 30, and a passthrough area.
void MakeNode(TestNode& node, const std::string& extra = "") {
  // The extra control lines go after the SYSOP line and end in CR LF like it, so a test can add
  // RUNLOCKWAIT or MSGID. SYSOP gives the sender when --from is not used.
  node.WriteControl("SYSOP Jane Sysop\r\n" + extra);
  // The bare "30" is 2:250/30, as the packets for net 250 node 30 checked later show. The line
  // marked P is the passthrough area that a post must refuse.
  node.WriteAreas({"FIDOTEST 2:250/20 30", "P TRANSIT 2:250/20"});
}

// A whole run of tovak in this process, what it printed in node.console.
int RunNode(TestNode& node, const std::vector<std::string>& args) {
  std::string console;
  // Tovak's console lines are gathered in the local string while the run lasts. The pointer is
  // cleared before `console` goes out of scope, so nothing writes through it afterwards.
  g_console_capture = &console;
  const int code = node.Run(args);
  g_console_capture = nullptr;
  node.console = console;
  return code;
}

// Files of a directory other than its message files.
std::vector<std::string> OtherFiles(const std::string& dir) {
  // Keeps every name that does not end in ".msg", such as a leftover TK_Post.tmp. The tests expect
  // an empty list to show that a post left nothing behind beside its message.
  std::vector<std::string> names;
  for (const std::string& name : ListDir(dir)) {
    if (!name.ends_with(".msg")) names.push_back(name);
  }
  return names;
}

// `problem` is the start of the error line after "tovak-post: "; only that prefix is compared.
struct ArgsCase {
  std::vector<std::string> args;
  const char* problem;
};

TEST(PostTest, RefusesEveryBadCommandLineNamingWhatToFix) {
  // A 72-character subject is one byte over the 71 that fit.
  const std::string s72(72, 's');
  const ArgsCase cases[] = {
      {{}, "give either --area TAG (echomail) or --netmail ADDRESS (netmail)"},
      {{"--area", "A", "--netmail", "2:250/20", "--to", "Joe", "--subject", "s"}, "give either --area"},
      {{"--subject", "s"}, "give either --area"},
      {{"--area"}, "--area needs a value"},
      {{"--area", "A", "--subject"}, "--subject needs a value"},
      {{"--area=", "--subject", "s"}, "--area is empty"},
      {{"--area", "A", "--subject", ""}, "--subject is empty"},
      {{"--area", "A", "--area", "B", "--subject", "s"}, "--area is given twice"},
      {{"--area", "A", "--subject=s", "--subject", "t"}, "--subject is given twice"},
      {{"--bogus", "x"}, "unknown option --bogus"},
      {{"-a", "A"}, "unknown option -a"},
      {{"--area", "A", "--subject", "s", "hello"}, "unexpected word hello"},
      {{"--area", "A"}, "--subject is missing"},
      {{"--netmail", "2:250/20", "--subject", "s"},
       "--to is missing: a netmail needs the name of its addressee"},
      {{"--area", "TWO WORDS", "--subject", "s"}, "--area holds a blank"},
      {{"--area", std::string(21, 'A'), "--subject", "s"}, "--area is 21 characters long; at most 20 fit"},
      {{"--area", "A", "--subject", s72}, "--subject is 72 characters long; at most 71 fit"},
      {{"--area", "A", "--subject", "s", "--from", std::string(36, 'f')},
       "--from is 36 characters long; at most 35 fit"},
      {{"--area", "A", "--subject", "s", "--to", std::string(36, 't')},
       "--to is 36 characters long; at most 35 fit"},
      {{"--area", "A", "--subject", "tab\there"}, "--subject holds a control character"},
      {{"--area", "A", "--subject", "s", "--from", "\x01Joe"}, "--from holds a control character"},
  };
  // One directory serves every case. Since each command line must be refused before anything is
  // made, the directory still being empty at the end shows that no case wrote a file.
  TempDir dir;
  for (const ArgsCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const PostResult r = Post(dir.path(), c.args);
    EXPECT_EQ(r.code, kPostRefused);
    EXPECT_EQ(r.out, "");
    // rfind from position 0 can only match at position 0, so this is a starts-with test.
    EXPECT_EQ(r.err.rfind("tovak-post: " + std::string(c.problem), 0), 0u) << r.err;
    // Every refused command line ends with the hint to --help, after the problem named above.
    EXPECT_TRUE(r.err.ends_with(" (try tovak-post --help)\n")) << r.err;
  }
  EXPECT_TRUE(ListDir(dir.path()).empty());
}

TEST(PostTest, UsageAndManualNameEveryOption) {
  // The names come from the same table that drives parsing, so a new option must appear in both
  // the usage text and the manual page for this test to pass.
  const std::vector<std::string_view> names = PostOptionNames();
  ASSERT_EQ(names.size(), 9u);  // the whole table, not a broken read of it
  const std::string usage = PostUsage();
  // TOVAK_SOURCE_DIR is the source tree, given at build time; the manual page is read from it as
  // it is shipped.
  const std::string manual = ReadText(std::string(TOVAK_SOURCE_DIR) + "/man/tovak-post.1");
  for (const std::string_view n : names) {
    const std::string name(n);
    SCOPED_TRACE(name);
    // A usage line lists an option after a line end and two blanks, followed by a blank.
    EXPECT_TRUE(Contains(usage, "\n  " + name + " ")) << usage;
    // In the troff page the dashes are escaped as \-\-, so the option's own "--" is cut off with
    // substr(2) before the name is looked up.
    EXPECT_TRUE(Contains(manual, "\n.BI \\-\\-" + name.substr(2) + " \""));
  }
}

TEST(PostTest, ReadsOnlyWholeNetmailAddresses) {
  // Each address lacks a part, has an empty part, has a zero zone, holds a non-digit or a second
  // point, or carries a domain. 2:32768/1 is refused because 32768 is one more than the largest
  // int16_t, while 32767 in every field is taken below.
  const char* refused[] = {"250/20", "2:250",    "0:250/20", "2:250/20.", "2:250/x",         "2:250/20.3.4",
                           "2:/20",  "2:250/-1", ":250/20",  "2:32768/1", "2:250/20@fidonet"};
  for (const char* address : refused) {
    SCOPED_TRACE(address);
    PostOptions o;
    std::string problem;
    EXPECT_FALSE(ParsePostArgs({"--netmail", address, "--to", "Joe", "--subject", "s"}, o, problem));
    // The problem repeats the address exactly as it was given.
    EXPECT_EQ(problem, "--netmail " + std::string(address) +
                           " is not an address zone:net/node or zone:net/node.point");
  }
  struct Read {
    const char* text;
    int16_t zone, net, node, point;
  };
  // Only a zone of 0 is refused; a net and node of 0 are taken, and a missing point is read as 0.
  const Read taken[] = {{"2:250/20", 2, 250, 20, 0},
                        {"2:250/20.7", 2, 250, 20, 7},
                        {"1:0/0", 1, 0, 0, 0},
                        {"32767:32767/32767.32767", 32767, 32767, 32767, 32767}};
  for (const Read& t : taken) {
    SCOPED_TRACE(t.text);
    PostOptions o;
    std::string problem;
    // The --name=value form is read like the two-word form.
    ASSERT_TRUE(ParsePostArgs({"--netmail=" + std::string(t.text), "--to=Joe", "--subject=s"}, o, problem))
        << problem;
    EXPECT_EQ(o.dest.Zone, t.zone);
    EXPECT_EQ(o.dest.Net, t.net);
    EXPECT_EQ(o.dest.Node, t.node);
    EXPECT_EQ(o.dest.Point, t.point);
  }
  // --help and --version answer where they stand first; as a value they
  // are a value.
  PostOptions o;
  std::string problem;
  // --help stops the reading where it stands, so the unknown --bogus after it is never looked at
  // and the parse succeeds.
  ASSERT_TRUE(ParsePostArgs({"--area", "A", "--help", "--bogus"}, o, problem));
  EXPECT_TRUE(o.help);
  ASSERT_TRUE(ParsePostArgs({"-h"}, o, problem));
  EXPECT_TRUE(o.help);
  // `o` still holds help from the call before. The check expects help to be false, so each parse
  // must begin from fresh options, and --version, coming first, ends the reading before --help.
  ASSERT_TRUE(ParsePostArgs({"--version", "--help"}, o, problem));
  EXPECT_TRUE(o.version && !o.help);
  // After --subject, the word --help is the subject's value and sets no flag.
  ASSERT_TRUE(ParsePostArgs({"--area", "A", "--subject", "--help"}, o, problem));
  EXPECT_FALSE(o.help);
  EXPECT_EQ(o.subject, "--help");
}

// `echomail` matters only for the SEEN-BY rule: the same origin-then-SEEN-BY text is taken as
// netmail and refused as echomail.
struct TextCase {
  std::string input;
  bool echomail;
  bool taken;
  std::string expected;  // the stored text when taken, else the start of the problem
};

TEST(PostTest, TakesATextWithItsLineEndsMadeCrsAndRefusesOneThatWouldNotArriveWhole) {
  // 12287 x's plus one line end make 12288 stored bytes, exactly kMaxPostText, and that text is
  // taken. Adding "xy" instead makes 12289 + 1 = 12290 bytes, which is refused with that count.
  const std::string longest(kMaxPostText - 1, 'x');
  // Other cases show the rules in numbers. 36864 bare LFs count one byte each and are refused. A
  // zero byte is reported by its 1-based position, byte 4 in "one\0two". Lower-case fmpt, and an
  // AREA: line with a leading blank after a ^A line, are still refused. A text of only blanks,
  // tabs, line ends and ^A is empty.
  const TextCase cases[] = {
      {"one\ntwo\n", true, true, "one\rtwo\r"},
      {"one\r\ntwo\r\n", true, true, "one\rtwo\r"},
      {"one\rtwo", true, true, "one\rtwo\r"},
      {"one\n\n\ntwo", false, true, "one\r\r\rtwo\r"},
      {"\x01MSGID: 2:250/10 1\nBody\n", false, true, "\x01MSGID: 2:250/10 1\rBody\r"},
      {"Body\n * Origin: Mine (2:250/10)\n", true, true, "Body\r * Origin: Mine (2:250/10)\r"},
      {"Body\n * Origin: Mine\nSEEN-BY: 250/10\n", false, true, "Body\r * Origin: Mine\rSEEN-BY: 250/10\r"},
      {longest + "\n", true, true, longest + "\r"},
      {longest + "xy", true, false,
       "the text is 12290 bytes long (line ends counted as one byte); at most 12288"},
      {std::string(3 * kMaxPostText, '\n'), true, false, "the text is 36864 bytes long"},
      {std::string("one\0two", 7), true, false, "the text holds a zero byte (byte 4)"},
      {"", true, false, "the text is empty"},
      {" \t\n\n  \x01\n", false, false, "the text is empty"},
      {"\x01INTL 1:2/3 2:250/10\nBody\n", false, false, "the text has a ^AINTL line"},
      {"Body\n\x01"
       "fmpt 3\n",
       false, false, "the text has a ^AFMPT line"},
      {"\x01TOPT 1\nBody\n", true, false, "the text has a ^ATOPT line"},
      {"AREA:OTHER\nBody\n", false, false, "the text begins with an AREA: line"},
      {"\x01PID: x\n area:other\nBody\n", true, false, "the text begins with an AREA: line"},
      {"AREA:\nBody\n", false, false, "the text begins with an AREA: line"},
      {"Body\n * Origin: Mine\nSEEN-BY: 250/10\n", true, false,
       "the text has SEEN-BY lines after its origin line"},
  };
  for (const TextCase& c : cases) {
    // Only the first 60 bytes go into the trace, which keeps the 12 KB and 36 KB inputs readable.
    SCOPED_TRACE(testing::PrintToString(c.input.substr(0, 60)));
    std::string text;
    std::string problem;
    const bool taken = PostText(c.input, c.echomail, text, problem);
    EXPECT_EQ(taken, c.taken) << problem;
    if (c.taken) {
      EXPECT_EQ(text, c.expected);
    } else {
      EXPECT_EQ(problem.rfind(c.expected, 0), 0u) << problem;
    }
  }
}

TEST(PostTest, PostedEchomailAndNetmailAreExportedByTheNextRunIntoTheRightPackets) {
  TestNode node;
  MakeNode(node);
  // Holds the clock still, so the message date and the packed copies' dates can be compared
  // exactly.
  FixedClock clock(ClockAt(2026, 12, 13, 19, 45, 2));
  PostResult r =
      Post(node.root(), {"--area", "fidotest", "--subject", "Hello all"}, "First line\nSecond line\n");
  ASSERT_EQ(r.code, kPostWritten) << r.err;
  EXPECT_EQ(r.out, node.AreaDir("FIDOTEST") + "/2.msg\n");
  EXPECT_EQ(r.err, "");
  r = Post(node.root(),
           {"--netmail", "2:250/20.5", "--to", "Joe Point", "--subject", "Hi Joe", "--from", "Jane"},
           "Hello Joe\n");
  ASSERT_EQ(r.code, kPostWritten) << r.err;
  EXPECT_EQ(r.out, node.Path("netmail/1.msg\n"));
  node.Write("zone3.txt", "Greetings to zone 3\r\n");
  // --file names the text, so the empty standard input is not read. The file's CR LF still becomes
  // a single CR.
  r = Post(node.root(), {"--netmail=3:30/1", "--to=Zed", "--subject=Far away", "--file=zone3.txt"}, "");
  ASSERT_EQ(r.code, kPostWritten) << r.err;
  EXPECT_EQ(r.out, node.Path("netmail/2.msg\n"));

  // As a message editor leaves them: local, dated now, the control lines
  // the addresses need.
  StoredMessage echo = ReadStored(node.AreaDir("FIDOTEST") + "/2.msg");
  EXPECT_EQ(echo.from, "Jane Sysop");
  EXPECT_EQ(echo.to, "All");
  EXPECT_EQ(echo.subject, "Hello all");
  EXPECT_EQ(echo.date, "13 Dec 26  19:45:02");
  // An echomail has the local bit alone, while the netmail below also has bit 1.
  EXPECT_EQ(echo.attribute, kAttrBitLocal);
  EXPECT_EQ(echo.orig_net, 250);
  EXPECT_EQ(echo.orig_node, 10);
  EXPECT_EQ(echo.text, "First line\rSecond line\r");
  StoredMessage point = ReadStored(node.Path("netmail/1.msg"));
  EXPECT_EQ(point.from, "Jane");
  EXPECT_EQ(point.to, "Joe Point");
  EXPECT_EQ(point.attribute, kAttrBitLocal | 1);  // and private
  EXPECT_EQ(point.dest_net, 250);
  EXPECT_EQ(point.dest_node, 20);
  // The header carries the point's boss 250/20, and the point number goes into a ^ATOPT line at
  // the top of the text.
  EXPECT_EQ(point.text, "\x01TOPT 5\rHello Joe\r");
  StoredMessage far = ReadStored(node.Path("netmail/2.msg"));
  // The destination's zone 3 differs from the node's zone 2, so an ^AINTL line gives the
  // destination and then the origin with their zones; the header keeps only net and node.
  EXPECT_EQ(far.text, "\x01INTL 3:30/1 2:250/10\rGreetings to zone 3\r");
  EXPECT_EQ(far.dest_net, 30);
  EXPECT_EQ(far.dest_node, 1);

  // The next run exports all three into the outbound packets of their
  // systems (a point's mail goes to its boss).
  node.Mkdir("outbound.003");
  EXPECT_EQ(RunNode(node, {"NE", "EE", "NP", "EP"}), 6) << node.console;
  for (int16_t downlink : {int16_t{20}, int16_t{30}}) {
    SCOPED_TRACE(downlink);
    std::vector<ReadMessage> echoes;
    for (const ReadMessage& m : node.PackedFor(2, 250, downlink)) {
      if (m.subject == "Hello all") echoes.push_back(m);
    }
    ASSERT_EQ(echoes.size(), 1u);
    const ReadMessage& m = echoes[0];
    EXPECT_EQ(m.from, "Jane Sysop");
    EXPECT_EQ(m.to, "All");
    EXPECT_EQ(m.date, "13 Dec 26  19:45:02");
    EXPECT_EQ(m.orig_net, 250);
    EXPECT_EQ(m.orig_node, 10);
    EXPECT_EQ(m.dest_node, downlink);
    // The export puts the AREA: line before the text and the origin line with the node's address
    // after it.
    EXPECT_EQ(m.text.rfind("AREA:FIDOTEST\rFirst line\rSecond line\r * Origin: Test BBS(2:250/10.0)\r", 0),
              0u)
        << m.text;
    // SEEN-BY lists the node and both downlinks, while PATH lists only the node.
    EXPECT_EQ(LineStarting(m.text, "SEEN-BY:"), "SEEN-BY: 250/10 20 30");
    EXPECT_EQ(LineStarting(m.text, "\x01PATH:"), "\x01PATH: 250/10");
  }
  std::vector<ReadMessage> to_point;
  for (const ReadMessage& m : node.PackedFor(2, 250, 20)) {
    if (m.subject == "Hi Joe") to_point.push_back(m);
  }
  ASSERT_EQ(to_point.size(), 1u);
  EXPECT_EQ(to_point[0].from, "Jane");
  EXPECT_EQ(to_point[0].to, "Joe Point");
  EXPECT_EQ(to_point[0].attribute & 1, 1);
  EXPECT_EQ(to_point[0].text.rfind("\x01TOPT 5\rHello Joe\r", 0), 0u) << to_point[0].text;
  // The literal is split because "\x01E..." would read E as a further hex digit of the escape; the
  // "\x01" "fmpt" case above is split for the same reason.
  EXPECT_TRUE(Contains(to_point[0].text,
                       "\x01"
                       "Exported: TovakF 1.16@ 2:250/10.0 12-13-26 19:45:02"))
      << to_point[0].text;
  const std::vector<ReadMessage> far_copies = ParsePacket(ReadBytes(node.Path("outbound.003/001e0001.out")));
  ASSERT_EQ(far_copies.size(), 1u);
  EXPECT_EQ(far_copies[0].subject, "Far away");
  EXPECT_EQ(far_copies[0].text.rfind("\x01INTL 3:30/1 2:250/10\rGreetings to zone 3\r", 0), 0u)
      << far_copies[0].text;

  // Each file is marked sent, so nothing goes out twice.
  for (const std::string& path :
       {node.AreaDir("FIDOTEST") + "/2.msg", node.Path("netmail/1.msg"), node.Path("netmail/2.msg")}) {
    // The sent bit is what the export checks, so the second run below finds nothing to export.
    EXPECT_EQ(ReadStored(path).attribute & kAttrBitSent, kAttrBitSent) << path;
  }
  EXPECT_EQ(RunNode(node, {"NE", "EE"}), 0) << node.console;
}

TEST(PostTest, EchomailGoesAboveTheHighWaterMarkWhereTheExportLooks) {
  struct Case {
    std::vector<int> files;  // message numbers present besides 1.msg
    int mark;                // 0: no 1.msg
    int expected;
  };
  // The next number is one above the larger of the mark and the highest message file, and never
  // below 2. For example, files 2 to 4 with mark 2 give 5, while files 2 and 3 with mark 9 give
  // 10. With no files and no 1.msg the result is 2.
  const Case cases[] = {{{}, 0, 2}, {{}, 1, 2}, {{2, 3}, 3, 4}, {{2, 3, 4}, 2, 5}, {{2, 3}, 9, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.files) + " mark " + std::to_string(c.mark));
    TestNode node;
    MakeNode(node);
    const std::string dir = node.AreaDir("FIDOTEST");
    // The mark is kept in 1.msg and is written only when a case has one.
    if (c.mark > 0) WriteMark(dir, static_cast<uint16_t>(c.mark));
    for (int n : c.files) {
      LocalEcho old;
      old.subject = "old " + std::to_string(n);
      // The old messages are already sent, so the console's MsgNo line can only name the new one.
      old.attribute = kAttrBitLocal | kAttrBitSent;
      WriteLocalEcho(dir, n, old);
    }
    const PostResult r = Post(node.root(), {"--area", "FIDOTEST", "--subject", "New one"});
    ASSERT_EQ(r.code, kPostWritten) << r.err;
    EXPECT_EQ(r.out, dir + "/" + std::to_string(c.expected) + ".msg\n");
    EXPECT_EQ(RunNode(node, {"EE", "EP"}), 5) << node.console;
    EXPECT_TRUE(Contains(node.console, "MsgNo " + std::to_string(c.expected) + " [FIDOTEST]"))
        << node.console;
    EXPECT_EQ(ReadStored(MsgPath(dir, c.expected)).attribute & kAttrBitSent, kAttrBitSent);
    EXPECT_EQ(OtherFiles(dir), std::vector<std::string>{});
  }
}

// Holds the node's run lock the way a run of tovak does.
struct HeldLock {
  int fd = -1;
  explicit HeldLock(const std::string& path) {
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    EXPECT_EQ(flock(fd, LOCK_EX), 0);
  }
  void Release() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  ~HeldLock() { Release(); }
};

TEST(PostTest, WritesOnlyUnderTheRunLockThatTovakTakes) {
  TestNode node;
  // RUNLOCKWAIT 0 means no waiting: a held lock fails the post at once with kPostFailed.
  MakeNode(node, "RUNLOCKWAIT 0\r\n");
  HeldLock held(node.Path("bbs/TK_Dups.Lck"));
  PostResult r = Post(node.root(), {"--area", "FIDOTEST", "--subject", "Locked out"});
  EXPECT_EQ(r.code, kPostFailed);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "tovak-post: a run of this node still holds the run lock " + node.Path("bbs/TK_Dups.Lck") +
                       " after 0 minutes: nothing written\n");
  EXPECT_TRUE(ListDir(node.AreaDir("FIDOTEST")).empty());

  // With time to wait, the post waits for the lock and writes once it is
  // free: the binary, told to wait a minute, says it waits and has written
  // nothing until the holder lets go.
  MakeNode(node, "RUNLOCKWAIT 1\r\n");
  node.Write("text.txt", "Waited for\n");
  StartOptions options;
  options.output = node.Path("post.out");
  const pid_t pid = StartProgram(
      node.root(), {TOVAK_POST_BINARY, "--area=FIDOTEST", "--subject=Waited", "--file=text.txt"}, options);
  bool waiting = false;
  // 6000 polls of 10 ms each wait up to 60 s for the waiting line in the binary's output.
  for (int i = 0; i < 6000 && !waiting; ++i) {  // up to a minute for the line
    waiting = Contains(ReadText(node.Path("post.out")), "waiting up to 1 minutes");
    if (!waiting) usleep(10000);
  }
  EXPECT_TRUE(waiting) << ReadText(node.Path("post.out"));
  EXPECT_TRUE(ListDir(node.AreaDir("FIDOTEST")).empty());
  held.Release();
  // WaitBounded gives up after kRunSeconds, so a post that never gets the lock cannot hang the
  // test.
  EXPECT_EQ(WaitBounded(pid, kRunSeconds), kPostWritten) << ReadText(node.Path("post.out"));
  EXPECT_EQ(ReadStored(node.AreaDir("FIDOTEST") + "/2.msg").subject, "Waited");
  EXPECT_EQ(OtherFiles(node.AreaDir("FIDOTEST")), std::vector<std::string>{});
}

TEST(PostTest, RefusesAMessageTheExportWouldTakeForADuplicate) {
  TestNode node;
  MakeNode(node);
  {
    FixedClock clock(ClockAt(2026, 12, 13, 19, 41, 0));
    ASSERT_EQ(Post(node.root(), {"--area", "FIDOTEST", "--subject", "Daily report"}).code, kPostWritten);
  }
  // The same text in the same minute is the same message to the duplicate
  // test; another text, subject, addressee or minute is not.
  {
    // 58 seconds later is still the same minute as the first post, which had the same subject and
    // default text, so the post is refused and the error names the earlier file and its date.
    FixedClock clock(ClockAt(2026, 12, 13, 19, 41, 58));
    const PostResult r = Post(node.root(), {"--area", "FIDOTEST", "--subject", "Daily report"});
    EXPECT_EQ(r.code, kPostRefused);
    EXPECT_EQ(r.err,
              "tovak-post: " + node.AreaDir("FIDOTEST") +
                  "/2.msg (13 Dec 26  19:41:00) has the same sender, addressee, subject and text, and a date "
                  "the duplicate test does not tell from now: the export would take the new message for a "
                  "duplicate and not send it. Give it another subject, or post it later: nothing written\n");
    EXPECT_EQ(ListDir(node.AreaDir("FIDOTEST")), std::vector<std::string>{"2.msg"});
    // Changing only the text, only the subject, or only the addressee each makes a new message.
    EXPECT_EQ(Post(node.root(), {"--area", "FIDOTEST", "--subject", "Daily report"}, "Again\n").code,
              kPostWritten);
    EXPECT_EQ(Post(node.root(), {"--area", "FIDOTEST", "--subject", "Daily report 2"}).code, kPostWritten);
    EXPECT_EQ(Post(node.root(), {"--area", "FIDOTEST", "--subject", "Daily report", "--to", "Joe"}).code,
              kPostWritten);
  }
  {
    FixedClock clock(ClockAt(2026, 12, 13, 19, 42, 0));
    EXPECT_EQ(Post(node.root(), {"--area", "FIDOTEST", "--subject", "Daily report"}).code, kPostWritten);
  }
  // Once exported (marked sent, its date text rewritten by the export) it
  // still counts.
  ASSERT_EQ(RunNode(node, {"EE", "EP"}), 5) << node.console;
  {
    FixedClock clock(ClockAt(2026, 12, 13, 19, 41, 30));
    EXPECT_EQ(Post(node.root(), {"--area", "FIDOTEST", "--subject", "Daily report"}).code, kPostRefused);
  }
  {
    FixedClock clock(ClockAt(2026, 12, 13, 19, 43, 0));
    EXPECT_EQ(Post(node.root(), {"--area", "FIDOTEST", "--subject", "Daily report"}).code, kPostWritten);
  }
  EXPECT_EQ(RunNode(node, {"EE", "EP"}), 5) << node.console;
  EXPECT_FALSE(Contains(node.console, "Duplicate")) << node.console;
  // Six posts were written: 2.msg, the three variants, and the later 19:42 and 19:43 posts. All
  // six reach 250/20, and neither run reported a duplicate.
  EXPECT_EQ(node.PackedFor(2, 250, 20).size(), 6u);
}

struct AreaCase {
  // The header line "Test BBS ! Sysop" is written before these lines for each case.
  std::string areas;  // the areas file after its first line
  std::string tag;
  std::string problem;
};

TEST(PostTest, RefusesAnAreaWithoutAMessageDirectoryAndABrokenConfiguration) {
  TestNode node;
  MakeNode(node);
  const std::string missing = node.Path("nowhere");
  // Missing tag; passthrough area found from the lower-case tag; directory absent. In the last
  // case tovak's own line, with the path in upper case, comes before the post's line.
  const AreaCase cases[] = {
      {node.AreaDir("FIDOTEST") + " FIDOTEST 2:250/20\r\n", "OTHER",
       "tovak-post: there is no area OTHER in AREAS.BBS\n"},
      {"P TRANSIT 2:250/20\r\n", "transit",
       "tovak-post: area TRANSIT is passed through (\"P\" in AREAS.BBS): it has no message directory to post "
       "into\n"},
      {missing + " LOST 2:250/20\r\n", "LOST",
       "Message Path: " + UpperCase(missing) +
           " missing!\n"
           "tovak-post: the message directory of area LOST is missing (see the line above): create it "
           "first\n"},
  };
  for (const AreaCase& c : cases) {
    SCOPED_TRACE(c.tag);
    node.Write("AREAS.BBS", "Test BBS ! Sysop\r\n" + c.areas);
    const PostResult r = Post(node.root(), {"--area", c.tag, "--subject", "s"});
    EXPECT_EQ(r.code, kPostRefused);
    EXPECT_EQ(r.err, c.problem);
  }
  // A configuration tovak refuses is refused with tovak's own line.
  node.WriteControl("BADMSGS " + missing + "\r\n");
  const PostResult r = Post(node.root(), {"--netmail", "2:250/20", "--to", "Joe", "--subject", "s"});
  EXPECT_EQ(r.code, kPostRefused);
  EXPECT_EQ(r.err, "Directory " + missing +
                       "/ not found!\n"
                       "tovak-post: the configuration was refused (see above): nothing written\n");
  EXPECT_TRUE(ListDir(node.Path("netmail")).empty());
}

TEST(PostTest, AFailedWriteLeavesNeitherAMessageNorItsScratchFile) {
  TestNode node;
  MakeNode(node);
  // A scratch file a killed post left is no message and is written over.
  node.Write("areas/FIDOTEST/TK_Post.tmp", "half a message");
  {
    InjectedFaults faults;
    faults->write_budget = 100;  // the disk fills inside the header
    const PostResult r = Post(node.root(), {"--area", "FIDOTEST", "--subject", "Too big"});
    EXPECT_EQ(r.code, kPostFailed);
    EXPECT_TRUE(Contains(r.err, "cannot write " + node.AreaDir("FIDOTEST") + "/TK_Post.tmp")) << r.err;
  }
  EXPECT_TRUE(ListDir(node.AreaDir("FIDOTEST")).empty());
  // The export finds no message, so no half-written header went out.
  EXPECT_EQ(RunNode(node, {"EE", "EP"}), 0) << node.console;
  // A text too long for any message is refused before anything is made.
  const PostResult r =
      Post(node.root(), {"--area", "FIDOTEST", "--subject", "Long"}, std::string(40000, 'x'));
  EXPECT_EQ(r.code, kPostRefused);
  EXPECT_EQ(r.err,
            "tovak-post: the text is longer than 12288 bytes, as many as fit in one message: split it: "
            "nothing written\n");
  // After the failure and the refusal, a normal post still works and leaves no scratch file.
  EXPECT_EQ(Post(node.root(), {"--area", "FIDOTEST", "--subject", "Fits"}).code, kPostWritten);
  EXPECT_EQ(OtherFiles(node.AreaDir("FIDOTEST")), std::vector<std::string>{});
}

TEST(PostTest, RefusesADirectoryOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a directory to another user";
  TestNode node;
  MakeNode(node);
  // The area directory is given to another user and group.
  ASSERT_EQ(chown(node.AreaDir("FIDOTEST").c_str(), 65534, 65534), 0);
  const PostResult r = Post(node.root(), {"--area", "FIDOTEST", "--subject", "As root"});
  EXPECT_EQ(r.code, kPostRefused);
  EXPECT_TRUE(Contains(r.err, node.AreaDir("FIDOTEST") + "/ belongs to ")) << r.err;
  EXPECT_TRUE(Contains(r.err, "run tovak-post as ")) << r.err;
  EXPECT_TRUE(ListDir(node.AreaDir("FIDOTEST")).empty());
  // The lock file does not exist afterwards, so the ownership refusal comes before the run lock is
  // taken.
  EXPECT_FALSE(Exists(node.Path("bbs/TK_Dups.Lck")));
}

// The text of a stored message up to its first CR after n lines: its
// control lines at the top.
std::string MsgIdIn(const std::string& text) {
  // The value of the ^AMSGID line, or "" when there is none. The 8 is the length of "\x01MSGID: ".
  // With no CR after it, find gives npos and substr takes the rest of the text.
  const size_t at = text.find("\x01MSGID: ");
  return at == std::string::npos ? "" : text.substr(at + 8, text.find('\r', at) - at - 8);
}

// With MSGID in the control file a post gets a MSGID of the address it is
// sent from (unless its text has one) at the top of its text, and
// --reply-to a REPLY line after it; without MSGID only the REPLY line.
TEST(PostTest, MsgIdAndReplyLinesAtTheTopOfTheText) {
  TestNode node;
  MakeNode(node, "MSGID\r\n");
  PostResult r = Post(node.root(), {"--area", "FIDOTEST", "--subject", "First"});
  ASSERT_EQ(r.code, kPostWritten) << r.err;
  const std::string first = ReadStored(node.AreaDir("FIDOTEST") + "/2.msg").text;
  const std::string id = MsgIdIn(first);
  // The id is the node's address, a blank, and eight characters.
  ASSERT_EQ(id.size(), std::string("2:250/10 12345678").size()) << first;
  EXPECT_EQ(first, "\x01MSGID: " + id + "\rHi\r");
  EXPECT_TRUE(id.starts_with("2:250/10 "));

  r = Post(node.root(), {"--area", "FIDOTEST", "--subject", "Re: First", "--reply-to", id});
  ASSERT_EQ(r.code, kPostWritten) << r.err;
  const std::string reply = ReadStored(node.AreaDir("FIDOTEST") + "/3.msg").text;
  const std::string reply_id = MsgIdIn(reply);
  EXPECT_NE(reply_id, id);
  // The reply gets a new MSGID of its own, and the MSGID line comes before the REPLY line.
  EXPECT_EQ(reply, "\x01MSGID: " + reply_id + "\r\x01REPLY: " + id + "\rHi\r");

  r = Post(node.root(), {"--netmail", "2:250/20.5", "--to", "Joe", "--subject", "Point"});
  ASSERT_EQ(r.code, kPostWritten) << r.err;
  const std::string netmail = ReadStored(node.Path("netmail/1.msg")).text;
  EXPECT_TRUE(MsgIdIn(netmail).starts_with("2:250/10 ")) << netmail;
  EXPECT_NE(MsgIdIn(netmail), id);
  EXPECT_NE(MsgIdIn(netmail), reply_id);

  // A text with its own MSGID keeps it and is given no second one.
  r = Post(node.root(), {"--area", "FIDOTEST", "--subject", "Own"}, "\x01MSGID: 2:250/10 00000001\nBody\n");
  ASSERT_EQ(r.code, kPostWritten) << r.err;
  EXPECT_EQ(ReadStored(node.AreaDir("FIDOTEST") + "/4.msg").text, "\x01MSGID: 2:250/10 00000001\rBody\r");

  // The export keeps every one of them.
  ASSERT_EQ(RunNode(node, {"EE", "EP"}), 5) << node.console;
  std::set<std::string> sent;
  for (const ReadMessage& m : node.PackedFor(2, 250, 20)) sent.insert(MsgIdIn(m.text));
  EXPECT_EQ(sent, (std::set<std::string>{id, reply_id, "2:250/10 00000001"}));

  TestNode plain;
  MakeNode(plain);
  // A node without MSGID in its control file still writes the REPLY line for --reply-to.
  r = Post(plain.root(), {"--area", "FIDOTEST", "--subject", "Re: x", "--reply-to", "2:250/20 abcdef01"});
  ASSERT_EQ(r.code, kPostWritten) << r.err;
  EXPECT_EQ(ReadStored(plain.AreaDir("FIDOTEST") + "/2.msg").text, "\x01REPLY: 2:250/20 abcdef01\rHi\r");
}

TEST(PostTest, RefusesABadReplyTo) {
  struct Case {
    std::vector<std::string> args;
    std::string text;
    std::string problem;
  };
  // 101 characters, one over kMaxReplyTo.
  const std::string long_id(kMaxReplyTo + 1, '1');
  const Case kCases[] = {
      {{"--reply-to", long_id},
       "Hi\n",
       "--reply-to is 101 characters long; at most 100 fit (try tovak-post --help)"},
      {{"--reply-to", "2:250/20\t1"}, "Hi\n", "--reply-to holds a control character (try tovak-post --help)"},
      {{"--reply-to", ""}, "Hi\n", "--reply-to is empty (try tovak-post --help)"},
      {{"--reply-to", "2:250/20 1"},
       "\x01REPLY: 2:250/20 2\nHi\n",
       "the text has a ^AREPLY line and --reply-to gives one too: nothing written"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.problem);
    TestNode node;
    MakeNode(node, "MSGID\r\n");
    std::vector<std::string> args = {"--area", "FIDOTEST", "--subject", "Re"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const PostResult r = Post(node.root(), args, c.text);
    EXPECT_EQ(r.code, kPostRefused);
    EXPECT_EQ(r.err, "tovak-post: " + c.problem + "\n");
    EXPECT_TRUE(ListDir(node.AreaDir("FIDOTEST")).empty());
  }
}

// Two posters at once, each posting one message after another: no MSGID
// twice.
TEST(PostTest, TwoPostersAtOnceNeverShareAMsgId) {
  constexpr int kEach = 12;
  TestNode node;
  MakeNode(node, "MSGID\r\n");
  node.Write("text.txt", "Posted\n");
  const std::string loop =
      "i=0; while [ $i -lt " + std::to_string(kEach) +
      " ]; do \"$0\" --area FIDOTEST --subject \"$1 $i\" --file text.txt > /dev/null || exit 1;"
      " i=$((i+1)); done";
  std::vector<pid_t> posters;
  for (const char* name : {"A", "B"})
    posters.push_back(StartProgram(node.root(), {"/bin/sh", "-c", loop, TOVAK_POST_BINARY, name}));
  for (pid_t pid : posters) EXPECT_EQ(WaitBounded(pid, kRunSeconds), 0);
  std::set<std::string> ids;
  for (int n : MsgNumbers(node.AreaDir("FIDOTEST")))
    ids.insert(MsgIdIn(ReadStored(MsgPath(node.AreaDir("FIDOTEST"), n)).text));
  // Twelve posts from each of the two posters give 24 messages. 24 different ids, none of them
  // empty, means that every message got a MSGID and no two posters got the same one.
  EXPECT_EQ(ids.size(), static_cast<size_t>(2 * kEach));
  EXPECT_EQ(ids.count(""), 0u);
}

}  // namespace
}  // namespace tovak::test
