// The tovak-post program; see post.h.
#include "tools/post/post.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/files.h"
#include "common/run_end.h"
#include "common/text.h"
#include "export/echo.h"
#include "formats/control.h"
#include "formats/message.h"
#include "formats/msgdir.h"
#include "formats/msgtext.h"
#include "formats/seenby.h"
#include "mail/msgid.h"
#include "mail/signature.h"
#include "node/areas.h"
#include "node/log.h"
#include "node/msgid.h"
#include "node/settings.h"
#include "node/state.h"
#include "outbound/pktwrite.h"
#include "platform/dir.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/path.h"
#include "run/config.h"
#include "run/driver.h"
#include "run/exit_handler.h"
#include "sigstore/runlock.h"

namespace tovak {
namespace {

// The options that take a value, and where it goes.
struct ValueOption {
  std::string_view name;
  std::string PostOptions::*field;
};
constexpr ValueOption kValueOptions[] = {
    {"--area", &PostOptions::area},         {"--netmail", &PostOptions::netmail},
    {"--from", &PostOptions::from},         {"--to", &PostOptions::to},
    {"--subject", &PostOptions::subject},   {"--file", &PostOptions::text_file},
    {"--control", &PostOptions::control},   {"--areas", &PostOptions::areas},
    {"--reply-to", &PostOptions::reply_to},
};

// Longest texts of the header fields (each keeps a zero byte).
constexpr size_t kMaxName = 35;
constexpr size_t kMaxSubject = 71;

// One decimal number of 1 to 5 digits worth at most 32767.
bool ReadNumber(std::string_view text, int16_t& value) {
  if (text.empty() || text.size() > 5) return false;
  int32_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n > 32767) return false;
  value = static_cast<int16_t>(n);
  return true;
}

// A whole netmail address: zone:net/node with an optional .point, every part
// decimal digits, the zone above 0.
bool ReadNetmailAddress(std::string_view text, NetAddress& address) {
  address = NetAddress{};
  const size_t colon = text.find(':');
  const size_t slash = text.find('/');
  if (colon == std::string_view::npos || slash == std::string_view::npos || slash < colon) return false;
  const size_t dot = text.find('.', slash);
  const std::string_view node = text.substr(slash + 1, dot == std::string_view::npos ? dot : dot - slash - 1);
  if (!ReadNumber(text.substr(0, colon), address.Zone) || address.Zone < 1 ||
      !ReadNumber(text.substr(colon + 1, slash - colon - 1), address.Net) ||
      !ReadNumber(node, address.Node)) {
    return false;
  }
  return dot == std::string_view::npos || ReadNumber(text.substr(dot + 1), address.Point);
}

bool HasControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
}

// A header text given on the command line: false with the problem when it
// does not fit its field or holds a control character.
bool FieldFits(std::string_view option, std::string_view text, size_t longest, std::string& problem) {
  if (text.size() > longest) {
    problem = std::string(option) + " is " + std::to_string(text.size()) + " characters long; at most " +
              std::to_string(longest) + " fit";
    return false;
  }
  if (HasControlCharacter(text)) {
    problem = std::string(option) + " holds a control character";
    return false;
  }
  return true;
}

// True when the text (CR line ends) has a line that begins with ^A and
// keyword, compared without regard to case as the reader of control lines
// compares them.
bool HasControlLine(std::string_view text, std::string_view keyword) {
  size_t at = 0;
  while (at < text.size()) {
    if (text[at] == kCtrlA && UpperCase(text.substr(at + 1, keyword.size())) == keyword) return true;
    const size_t end = text.find('\r', at);
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return false;
}

// A message whose text is a copy of text, for the text scans of formats/.
struct TextCopy {
  std::vector<uint8_t> bytes;
  Message message;
  explicit TextCopy(std::string_view text) : bytes(text.begin(), text.end()) {
    message.Text = bytes.data();
    message.TextLength = static_cast<uint16_t>(bytes.size());
  }
};

// Passes on what the layers printed so far (the configuration's problem
// lines; RunPost captures them), so that every line stands in its order.
void PassOnConsole(std::FILE* stream) {
  if (g_console_capture == nullptr || g_console_capture->empty()) return;
  std::fputs(g_console_capture->c_str(), stream);
  g_console_capture->clear();
  std::fflush(stream);
}

void Say(std::FILE* stream, const std::string& text) {
  PassOnConsole(stream);
  std::fputs(("tovak-post: " + text + "\n").c_str(), stream);
  std::fflush(stream);
}

// A path as it is on disk: the configuration's paths may be in another
// letter case (the areas file's are upper-cased). A directory keeps its
// final "/".
std::string ShownPath(const std::string& path) {
  const bool dir = path.size() > 1 && path.back() == '/';
  std::string host;
  if (!platform::ResolveExisting(dir ? path.substr(0, path.size() - 1) : path, host)) return path;
  return dir ? host + "/" : host;
}

std::string DosErrorText(int code) {
  return ErrorMessageText(code) + " (DOS error " + std::to_string(code) + ")";
}

// Reads the text to post from the file (standard input for "" and "-"),
// at most `limit` bytes and one more to tell a longer text. Gives 0, or
// the exit code after saying why.
int ReadInput(const std::string& name, std::FILE* in, size_t limit, std::string& input, std::FILE* err) {
  input.clear();
  std::array<char, 8192> buffer;
  if (name.empty() || name == "-") {
    size_t got = 0;
    while (input.size() <= limit && (got = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) {
      input.append(buffer.data(), got);
    }
    if (std::ferror(in)) {
      Say(err, "cannot read the text from standard input: nothing written");
      return kPostFailed;
    }
    return 0;
  }
  platform::File file;
  int error = platform::OpenFile(name, platform::Access::kRead, file);
  if (error != 0) {
    Say(err, "cannot open the text file " + name + ": " + DosErrorText(error) + ": nothing written");
    return kPostRefused;
  }
  size_t got = 0;
  while (input.size() <= limit &&
         (error = platform::ReadFile(file, buffer.data(), buffer.size(), got)) == 0 && got > 0) {
    input.append(buffer.data(), got);
  }
  platform::CloseQuietly(file);  // only read
  if (error != 0) {
    Say(err, "cannot read the text file " + name + ": " + DosErrorText(error) + ": nothing written");
    return kPostFailed;
  }
  return 0;
}

// The area of the tag, or nullptr after saying why there is none to post to.
const AreaRecord* AreaToPostTo(const std::string& given, std::FILE* err) {
  const std::string tag = UpperCase(given);
  const AreaRecord* area = FindArea(tag);
  if (area != nullptr && area->AreaNumber > 0) return area;
  if (area != nullptr) {
    Say(err, "area " + tag + " is passed through (\"P\" in " + g_node.settings.AreaFile +
                 "): it has no message directory to post into");
    return nullptr;
  }
  for (const AreaRecord& held : g_node.areas.Areas) {
    if (held.Tag == tag) {
      Say(err, "the message directory of area " + tag + " is missing (see the line above): create it first");
      return nullptr;
    }
  }
  Say(err, "there is no area " + tag + " in " + g_node.settings.AreaFile);
  return nullptr;
}

// The signature the echomail export gives a local message m: its date text
// is made from the date-written stamp, its text cut before its origin line.
Signature ExportSignature(const AreaRecord& area, const Message& m) {
  std::vector<uint8_t> text(m.Text, m.Text + m.TextLength);  // the split writes into the text
  Message probe = m;
  probe.Text = text.data();
  probe.OriginLine.clear();
  DateTextFromStamp(m.Header.DateWritten, probe.Header.DateTime);
  SplitControlLines(probe, true);
  return MakeSignature(area.Tag, probe);
}

// True when the two headers agree in what the signature takes of them: the
// date to the minute, the sender, the addressee and the subject.
bool SameHeaderFields(const MessageHeader& a, const MessageHeader& b) {
  auto minute = [](const MessageHeader& h) {
    return NormaliseMessageDateText(HeaderText(h.DateTime)).substr(0, 15);
  };
  return minute(a) == minute(b) && HeaderText(a.FromUserName) == HeaderText(b.FromUserName) &&
         HeaderText(a.ToUserName) == HeaderText(b.ToUserName) &&
         HeaderText(a.Subject) == HeaderText(b.Subject);
}

// A message file of the area whose signature the new message m would have:
// the export would then take m for its duplicate and not send it. A
// message not yet exported counts with the signature its export will give
// it, any other with its header as stored. Only a file whose header
// matches is read whole. False when there is none; else its path and its
// date text.
bool SignatureTwin(const AreaRecord& area, const Message& m, std::string& path, std::string& date) {
  const Signature mine = ExportSignature(area, m);
  MessageHeader dated = m.Header;  // as the export dates it
  DateTextFromStamp(m.Header.DateWritten, dated.DateTime);
  std::vector<platform::DirEntry> entries;
  SearchFileNames(area.Dir.DirPath + "*.MSG", 0, entries);
  for (const platform::DirEntry& entry : entries) {
    path = area.Dir.DirPath + entry.name;
    platform::File file;
    if (platform::OpenFile(path, platform::Access::kRead, file) != 0) continue;
    std::array<uint8_t, kMessageHeaderSize> bytes;
    const int error = platform::ReadExact(file, bytes.data(), bytes.size());
    platform::CloseQuietly(file);  // only read
    if (error != 0) continue;
    Message stored;
    DecodeMessageHeader(bytes.data(), stored.Header);
    const MessageHeader& h = stored.Header;
    const bool unexported = TestAttr(h.Attribute, kAttrLocal) && !TestAttr(h.Attribute, kAttrSent) &&
                            ((h.DateWritten.Date >> 5) & 15) != 0;
    const std::string stored_date = HeaderText(h.DateTime);
    if (unexported) DateTextFromStamp(h.DateWritten, stored.Header.DateTime);
    if (!SameHeaderFields(stored.Header, dated)) continue;
    if (!ReadStoredMessage(path, stored)) continue;
    const Signature theirs = unexported ? ExportSignature(area, stored) : [&] {
      SplitControlLines(stored, true);
      return MakeSignature(area.Tag, stored);
    }();
    if (theirs.Key == mine.Key) {
      date = stored_date;
      return true;
    }
  }
  return false;
}

// Every message directory a post writes into belongs to the user that
// runs tovak: a file made there by another user (root, by habit) could not
// be marked sent by the run, and a lock file made by another user could
// not be opened by it.
bool OwnedHere(const std::string& dir, std::FILE* err) {
  bool mine = false;
  std::string owner;
  const int error = platform::OwnedByThisUser(dir, mine, owner);
  if (error != 0) {
    Say(err, "cannot look at " + ShownPath(dir) + ": " + DosErrorText(error) + ": nothing written");
    return false;
  }
  if (!mine) {
    Say(err, ShownPath(dir) + " belongs to " + owner + ": run tovak-post as " + owner +
                 " (the user tovak runs as), for example with sudo -u " + owner + ": nothing written");
  }
  return mine;
}

// Writes the message m into the directory under the next free number, the
// run lock held. Gives the exit code.
int WriteUnderNextNumber(const Message& m, const std::string& dir, const AreaRecord* area, std::FILE* out,
                         std::FILE* err) {
  int32_t after = ScanMessageNumbers(dir).Highest;
  // Above the high-water mark, or the export would pass the message over.
  if (area != nullptr) after = std::max<int32_t>(after, ReadHighWaterMark(dir));
  if (after >= kMaxMessageNumber) {
    Say(err, "the message area " + ShownPath(dir) + " is full (" + std::to_string(kMaxMessageNumber) +
                 ".msg reached): nothing written");
    return kPostFailed;
  }
  std::string twin;
  std::string date;
  if (area != nullptr && SignatureTwin(*area, m, twin, date)) {
    Say(err, ShownPath(twin) + " (" + date +
                 ") has the same sender, addressee, subject and text, and a date the " +
                 "duplicate test does not tell from now: the export would take the new message for a "
                 "duplicate and " +
                 "not send it. Give it another subject, or post it later: nothing written");
    return kPostRefused;
  }

  const std::string scratch = dir + std::string(kPostScratchName);
  platform::File file;
  int error = platform::CreateFile(scratch, file, platform::Links::kRefuse);
  if (error != 0) {
    Say(err, "cannot create " + ShownPath(dir) + std::string(kPostScratchName) + ": " + DosErrorText(error) +
                 ": nothing written");
    return kPostFailed;
  }
  try {
    WriteStoredMessage(m, file, IsNetMailDir(dir), true);
  } catch (const RunEnd& end) {
    platform::CloseQuietly(file);
    platform::DeleteQuietly(scratch);
    Say(err, "cannot write " + ShownPath(dir) + std::string(kPostScratchName) + ": " +
                 DosErrorText(end.raw_code) + ": nothing written");
    return kPostFailed;
  }
  // The rename never replaces a file: a number another program took in
  // the meantime is passed over.
  for (int32_t n = after + 1; n <= kMaxMessageNumber; ++n) {
    const std::string target = dir + LongToText(n) + ".msg";
    error = platform::RenameFile(scratch, target);
    if (error == 0) {
      std::fputs((ShownPath(target) + "\n").c_str(), out);
      std::fflush(out);
      return kPostWritten;
    }
    if (error != platform::kDosAccessDenied || !platform::EntryExists(target)) break;
  }
  platform::DeleteQuietly(scratch);
  Say(err, "cannot give " + ShownPath(scratch) + " a message number in " + ShownPath(dir) + ": " +
               DosErrorText(error) + ": nothing written");
  return kPostFailed;
}

// The post itself, after the options were read. Gives the exit code; may
// end through RunEnd (a refused configuration, a failed file operation).
int Post(const PostOptions& o, std::FILE* in, std::FILE* out, std::FILE* err) {
  std::vector<std::string> config;
  if (!o.control.empty()) config.push_back("FC" + o.control);
  if (!o.areas.empty()) config.push_back("FA" + o.areas);
  LoadConfiguration(config, false);
  // Only problems reach the console (a QS of the control file aside).
  g_node.settings.ConsoleLevel = std::min<int16_t>(g_node.settings.ConsoleLevel, 4);
  g_node.settings.BellText.clear();

  const bool echomail = !o.area.empty();
  const AreaRecord* area = nullptr;
  std::string dir = g_node.settings.NetMailDir.DirPath;
  if (echomail) {
    ReadAreasFile();
    area = AreaToPostTo(o.area, err);
    if (area == nullptr) return kPostRefused;
    dir = area->Dir.DirPath;
  }
  if (!OwnedHere(dir, err) || !OwnedHere(g_node.settings.IvrelPath, err)) return kPostRefused;

  // Read up to twice the longest text (CR LF line ends take two bytes each)
  // and one byte more, which tells a text that cannot fit whatever its line
  // ends.
  const size_t limit = 2 * kMaxPostText + 2;
  std::string input;
  if (const int code = ReadInput(o.text_file, in, limit, input, err); code != 0) return code;
  std::string text;
  std::string problem;
  if (input.size() > limit) {
    Say(err, "the text is longer than " + std::to_string(kMaxPostText) +
                 " bytes, as many as fit in one message: split it: nothing written");
    return kPostRefused;
  }
  if (!PostText(input, echomail, text, problem)) {
    Say(err, problem + ": nothing written");
    return kPostRefused;
  }

  if (!o.reply_to.empty() && HasControlLine(text, "REPLY:")) {
    Say(err, "the text has a ^AREPLY line and --reply-to gives one too: nothing written");
    return kPostRefused;
  }
  // The control lines written at the top of the text: a MSGID (MSGID in
  // the control file) unless the text has one, and the MSGID answered.
  std::string top;
  if (g_node.settings.MsgId && !HasControlLine(text, "MSGID:")) {
    uint32_t serial = 0;
    SerialFile found = SerialFile::kFound;
    const std::string serial_file = g_node.settings.IvrelPath + std::string(kMsgIdSerialName);
    const int error = ReserveMsgIdSerials(g_node.settings.IvrelPath, 1, serial, found);
    if (error != 0) {
      Say(err, "cannot take a MSGID serial from " + ShownPath(serial_file) + ": " + DosErrorText(error) +
                   ": nothing written");
      return kPostFailed;
    }
    if (found == SerialFile::kDamaged) {
      Say(err, ShownPath(serial_file) + " held no serial: written afresh, the serials go on from the clock");
    }
    const NetAddress address = echomail ? MsgIdAddressOf(*area) : ChooseOwnAddress(o.dest);
    top += MsgIdLine(MsgIdAddressText(address), serial);
  }
  if (!o.reply_to.empty()) top += "\x01REPLY: " + o.reply_to + "\r";
  text.insert(0, top);

  TextCopy body(text);
  Message& m = body.message;
  SetHeaderText(m.Header.FromUserName, o.from.empty() ? g_node.settings.SysopName : o.from);
  SetHeaderText(m.Header.ToUserName, o.to.empty() ? std::string("All") : o.to);
  SetHeaderText(m.Header.Subject, o.subject);
  // Dated as the export dates it: the text made from the date-written stamp.
  m.Header.DateWritten = PackDosNow();
  DateTextFromStamp(m.Header.DateWritten, m.Header.DateTime);
  SetAttr(m.Header.Attribute, kAttrLocal, true);
  if (echomail) {
    // As the export itself writes the message back.
    m.Orig = MainAddress();
    m.Dest = MainAddress();
  } else {
    SetAttr(m.Header.Attribute, kAttrPrivate, true);
    m.Dest = o.dest;
    m.Orig = ChooseOwnAddress(m.Dest);
  }

  const int32_t minutes = g_node.settings.RunLockWait;
  const std::string lock_path = g_node.settings.IvrelPath + std::string(kRunLockName);
  platform::File lock;
  int error = 0;
  auto say_waiting = [&] {
    Say(err, "a run is working on this node - waiting up to " + std::to_string(minutes) +
                 " minutes for it to end");
  };
  switch (
      TakeRunLock(g_node.settings.IvrelPath, static_cast<int64_t>(minutes) * 60, say_waiting, lock, error)) {
    case RunLockResult::kTaken:
      break;
    case RunLockResult::kTimedOut:
      Say(err, "a run of this node still holds the run lock " + lock_path + " after " +
                   std::to_string(minutes) + " minutes: nothing written");
      return kPostFailed;
    case RunLockResult::kFailed:
      Say(err, "cannot take the run lock " + lock_path + ": " + DosErrorText(error) + ": nothing written");
      return kPostFailed;
  }
  const int code = WriteUnderNextNumber(m, dir, area, out, err);
  platform::CloseQuietly(lock);  // closing lets the lock go
  return code;
}

}  // namespace

std::vector<std::string_view> PostOptionNames() {
  std::vector<std::string_view> names;
  for (const ValueOption& option : kValueOptions) names.push_back(option.name);
  return names;
}

bool ParsePostArgs(const std::vector<std::string>& args, PostOptions& options, std::string& problem) {
  options = PostOptions{};
  std::vector<std::string_view> given;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--help" || word == "-h") {
      options.help = true;
      return true;
    }
    if (word == "--version") {
      options.version = true;
      return true;
    }
    const size_t equals = word.find('=');
    const std::string_view name = std::string_view(word).substr(0, equals);
    const ValueOption* option = nullptr;
    for (const ValueOption& row : kValueOptions) {
      if (row.name == name) option = &row;
    }
    if (option == nullptr) {
      problem = word.starts_with("-") ? "unknown option " + std::string(name) : "unexpected word " + word;
      return false;
    }
    if (std::find(given.begin(), given.end(), option->name) != given.end()) {
      problem = std::string(name) + " is given twice";
      return false;
    }
    given.push_back(option->name);
    if (equals != std::string::npos) {
      options.*(option->field) = word.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      options.*(option->field) = args[++i];
    } else {
      problem = std::string(name) + " needs a value";
      return false;
    }
    if ((options.*(option->field)).empty()) {
      problem = std::string(name) + " is empty";
      return false;
    }
  }
  const PostOptions& o = options;
  if (o.area.empty() == o.netmail.empty()) {
    problem = "give either --area TAG (echomail) or --netmail ADDRESS (netmail)";
    return false;
  }
  if (!o.netmail.empty() && !ReadNetmailAddress(o.netmail, options.dest)) {
    problem = "--netmail " + o.netmail + " is not an address zone:net/node or zone:net/node.point";
    return false;
  }
  if (o.subject.empty()) {
    problem = "--subject is missing";
    return false;
  }
  if (!o.netmail.empty() && o.to.empty()) {
    problem = "--to is missing: a netmail needs the name of its addressee";
    return false;
  }
  if (o.area.find(' ') != std::string::npos) {
    problem = "--area holds a blank";
    return false;
  }
  return FieldFits("--area", o.area, kMaxTag, problem) && FieldFits("--from", o.from, kMaxName, problem) &&
         FieldFits("--to", o.to, kMaxName, problem) &&
         FieldFits("--subject", o.subject, kMaxSubject, problem) &&
         FieldFits("--reply-to", o.reply_to, kMaxReplyTo, problem);
}

bool PostText(std::string_view input, bool echomail, std::string& text, std::string& problem) {
  text.clear();
  text.reserve(input.size() + 1);
  for (size_t i = 0; i < input.size(); ++i) {
    const char c = input[i];
    if (c == '\0') {
      problem = "the text holds a zero byte (byte " + std::to_string(i + 1) + ")";
      return false;
    }
    if (c == '\n') {
      text += '\r';
    } else {
      text += c;
      if (c == '\r' && i + 1 < input.size() && input[i + 1] == '\n') ++i;
    }
  }
  if (!text.empty() && text.back() != '\r') text += '\r';
  if (text.size() > kMaxPostText) {
    problem = "the text is " + std::to_string(text.size()) +
              " bytes long (line ends counted as one byte); at most " + std::to_string(kMaxPostText) +
              " fit in one message: split it";
    return false;
  }
  const bool readable = std::any_of(text.begin(), text.end(), [](char c) {
    return c != ' ' && c != '\t' && c != '\r' && c != kCtrlA && static_cast<uint8_t>(c) != kSoftCr;
  });
  if (!readable) {
    problem = "the text is empty";
    return false;
  }
  for (std::string_view keyword : {"INTL", "FMPT", "TOPT"}) {
    if (HasControlLine(text, keyword)) {
      problem = "the text has a ^A" + std::string(keyword) + " line: tovak-post writes that line itself";
      return false;
    }
  }
  TextCopy copy(text);
  TakeAreaLine(copy.message);
  if (!copy.message.AreaTag.empty() || copy.message.TextLength != text.size()) {
    problem = "the text begins with an AREA: line, which would make it echomail of that area";
    return false;
  }
  if (echomail) {
    const uint16_t origin = FindOriginLine(copy.message);
    if (origin > 0 && FindLineStart(copy.message, kSeenByRead, origin) > 0) {
      problem = "the text has SEEN-BY lines after its origin line: the export takes such a message for one " +
                std::string("that has travelled and does not send it");
      return false;
    }
  }
  return true;
}

int RunPost(const std::vector<std::string>& args, std::FILE* in, std::FILE* out, std::FILE* err) {
  PostOptions options;
  std::string problem;
  if (!ParsePostArgs(args, options, problem)) {
    Say(err, problem + " (try tovak-post --help)");
    return kPostRefused;
  }
  if (options.help) {
    std::fputs(PostUsage().c_str(), out);
    return kPostWritten;
  }
  if (options.version) {
    std::fputs(PostVersionLine().c_str(), out);
    return kPostWritten;
  }
  ResetRunState();
  // The configuration is read the way tovak reads it; its problem lines
  // (levels up to 4) are passed on to err, nothing else.
  std::string console;
  std::string* const previous = g_console_capture;
  g_console_capture = &console;
  int code = kPostFailed;
  int raw_code = 0;
  try {
    code = Post(options, in, out, err);
  } catch (const RunEnd& end) {
    raw_code = end.raw_code;
  }
  PassOnConsole(err);
  g_console_capture = previous;
  if (raw_code != 0) {
    // Fatal ends with 207 + its code: 2 is a configuration error, which
    // the lines above name.
    if (raw_code == 207 + 2) {
      code = kPostRefused;
      Say(err, "the configuration was refused (see above): nothing written");
    } else {
      code = kPostFailed;
      Say(err, DosErrorText(raw_code) + ": nothing written");
    }
  }
  ResetRunState();
  return code;
}

}  // namespace tovak
