// Netmail routing, attached files and file requests; see mail/routing.h.
// Works on the message it is given. Owns no globals.
#include "mail/routing.h"

#include <string>
#include <string_view>
#include <vector>

#include "common/address.h"
#include "common/run_end.h"
#include "common/text.h"
#include "common/version.h"
#include "formats/message.h"
#include "formats/msgdir.h"
#include "mail/areafix.h"
#include "mail/dispatch.h"
#include "mail/inboundfiles.h"
#include "mail/state.h"
#include "node/diskguard.h"
#include "node/log.h"
#include "node/route.h"
#include "node/settings.h"
#include "node/state.h"
#include "outbound/busy.h"
#include "outbound/flow.h"
#include "outbound/names.h"
#include "outbound/pktwrite.h"
#include "outbound/state.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/path.h"

namespace tovak {
namespace {

// The blank-separated names of a subject, empty names (repeated blanks)
// skipped.
std::vector<std::string> SubjectNames(const std::array<uint8_t, 72>& subject) {
  const std::string list = Trim(HeaderText(subject));
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(' ', start);
    if (end == std::string::npos) end = list.size();
    if (end > start) names.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

// Holds a node's busy flag for the life of the object when asked to.
class BusyHold {
 public:
  BusyHold(const std::string& directory, const NetAddress& node) : directory_(directory), node_(node) {}
  bool Take() {
    held_ = TakeBusyFlag(directory_, node_.Zone, node_.Net, node_.Node, OutboundPoint(node_));
    return held_;
  }
  ~BusyHold() {
    if (held_) ReleaseBusyFlag(directory_, node_.Net, node_.Node, OutboundPoint(node_));
  }
  BusyHold(const BusyHold&) = delete;
  BusyHold& operator=(const BusyHold&) = delete;

 private:
  std::string directory_;
  NetAddress node_;
  bool held_ = false;
};

// A netmail message that cannot go out now: from a directory it stays as it
// is; from a packet it waits in the netmail directory. The files an attach
// from outside may send on stay claimable for its destination meanwhile.
bool Wait(Message& m, bool from_directory, bool written_here) {
  if (!written_here && TestAttr(m.Header.Attribute, kAttrFileAttached)) {
    for (const AttachedFile& file : AttachedFiles(m.Header.Subject, false)) {
      std::string why;
      if (!file.announced.empty() && MayForwardFromInbound(file.subject_name, m.Dest, why)) {
        ReserveInboundFile(file.subject_name, m.Dest);
      }
    }
  }
  if (from_directory) return false;
  StoreMessage(m, g_node.settings.NetMailDir, "Net Mail");
  return true;
}

bool ForThisSystem(Message& m, MessageSource source) {
  bool remove = false;
  if (!g_node.settings.MailImport) {
    if (source == MessageSource::kPacket) {
      StoreMessage(m, g_node.settings.NetMailDir, "Net Mail");
      remove = true;
    }
  } else if (source != MessageSource::kNetmailDirectory) {
    StoreNetmailHere(m);
    remove = true;
  }
  g_mail.mail_tossed = true;
  return remove;
}

void AppendTrailer(Message& m, std::string_view text) {
  m.TrailerLines += text;
  if (m.TrailerLines.size() > kMaxTrailerLines) m.TrailerLines.resize(kMaxTrailerLines);
}

// Transit mail that passed this system twice before (its Via lines say
// so) is going round in a loop that a route table made: it is set aside
// in the bad-message directory (the netmail directory when there is none)
// instead of being sent round again. One already lying there stays.
bool SetAsideLoop(Message& m, MessageSource source) {
  MessageDir& dir =
      g_node.settings.BadDir.DirPath.empty() ? g_node.settings.NetMailDir : g_node.settings.BadDir;
  const bool there = source == MessageSource::kBadDirectory ||
                     (source == MessageSource::kNetmailDirectory && &dir == &g_node.settings.NetMailDir);
  Log(2, "Routing loop: net mail from " + FullAddressText(m.Orig) + " for " + FullAddressText(m.Dest) +
             " has passed this system twice (Via lines) - " + (there ? "left in " : "set aside in ") +
             dir.DirPath);
  if (there) return false;
  StoreMessage(m, dir, "Bad Messages");
  return true;
}

}  // namespace

bool WrittenHere(const Message& m, MessageSource source) {
  return source != MessageSource::kPacket && TestAttr(m.Header.Attribute, kAttrLocal);
}

void MarkFromOutside(Message& m) {
  SetAttr(m.Header.Attribute, kAttrLocal, false);
  if (!IsOwnAddress(m.Dest)) SetAttr(m.Header.Attribute, kAttrInTransit, true);
}

void PackNetMail(const Message& m, uint8_t flavour, bool routable) {
  bool routed = false;
  const NetAddress via = routable ? NetmailVia(m.Dest, routed) : m.Dest;
  if (!routed) {
    g_outbound.work_packets.AppendMessage(m, flavour);
    return;
  }
  Log(4, "Routing net mail for " + FullAddressText(m.Dest) + " via " + FullAddressText(via));
  g_outbound.work_packets.AppendMessage(m, flavour, via);
}

uint8_t FlavourOfMessage(uint16_t attribute) {
  if (TestAttr(attribute, kAttrCrash)) return kFlavourCrash;
  if (TestAttr(attribute, kAttrHold)) return kFlavourHold;
  return g_node.settings.PktFlavour;
}

std::vector<AttachedFile> AttachedFiles(const std::array<uint8_t, 72>& subject, bool written_here) {
  std::vector<AttachedFile> files;
  for (const std::string& name : SubjectNames(subject)) {
    AttachedFile file;
    size_t last = name.find_last_of("/\\:");
    file.subject_name = last == std::string::npos ? name : name.substr(last + 1);
    const bool drive = name.size() >= 2 && name[1] == ':';
    const bool directory_part = drive || name.find_first_of("/\\") != std::string::npos;
    if (written_here) {
      file.announced = directory_part ? name : g_node.settings.NetFilePath + name;
    } else if (name.find_first_of("/\\:") == std::string::npos && name.find("..") == std::string::npos) {
      // Mail from another system names files of this machine only inside
      // the net-file directory, where the mailer received them.
      file.announced = g_node.settings.NetFilePath + name;
    }
    files.push_back(file);
  }
  return files;
}

bool AnnounceAttachedFiles(const NetAddress& dest, std::array<uint8_t, 72>& subject, uint8_t flavour,
                           bool written_here) {
  bool all = true;
  std::string rewritten;
  for (const AttachedFile& file : AttachedFiles(subject, written_here)) {
    std::string why;
    if (file.announced.empty()) {
      Log(2, "Attached file not announced (outside the net-file directory): " + file.subject_name);
    } else if (!written_here && !MayForwardFromInbound(file.subject_name, dest, why)) {
      Log(2, "Attached file not announced (" + why + "): " + file.subject_name);
    } else if (!Announce(file.announced, dest.Zone, dest.Net, dest.Node, flavour, OutboundPoint(dest))) {
      all = false;
    } else if (!written_here) {
      NoteInboundFileAnnounced(file.subject_name);
    }
    rewritten += file.subject_name;
    rewritten += ' ';
  }
  const size_t n = rewritten.size() < subject.size() - 1 ? rewritten.size() : subject.size() - 1;
  for (size_t i = 0; i < n; ++i) subject[i] = static_cast<uint8_t>(rewritten[i]);
  subject[n] = 0;
  return all;
}

bool WriteFileRequest(const NetAddress& dest, const std::array<uint8_t, 72>& subject) {
  const std::vector<std::string> names = SubjectNames(subject);
  if (names.empty()) return true;
  g_outbound.work_packets.SettleNextRecord();  // a request file is not undone by a recovery
  std::string directory;
  const int16_t point = OutboundPoint(dest);
  if (!ReadyOutboundDirectoryFor(dest.Zone, dest.Net, dest.Node, point, directory)) {
    Log(2, "No outbound directory " + directory + " for a file request to " + FullAddressText(dest));
    return false;
  }
  BusyHold busy(directory, dest);
  if (!busy.Take()) return false;
  std::string text;
  for (const std::string& name : names) text += name + "\r\n";
  const std::string path = directory + RequestFileName(NameNet(dest.Net, point), NameNode(dest.Node, point));
  platform::File file;
  if (platform::OpenAppend(path, file, platform::Links::kRefuse) != platform::kDosOk) {
    // A link at the request file's name is never written through: the
    // request waits in its message.
    if (platform::IsLink(path)) {
      LogLinkLeftAlone(path);
      return false;
    }
    CheckDos(platform::CreateFile(path, file, platform::Links::kRefuse), TK_AT);
  }
  CheckDos(platform::WriteFile(file, text.data(), text.size()), TK_AT);
  CheckDos(platform::CloseFile(file), TK_AT);
  return true;
}

bool RouteNetMail(Message& m, MessageSource source) {
  const bool from_directory = source != MessageSource::kPacket;
  uint16_t& attr = m.Header.Attribute;
  const bool written_here = WrittenHere(m, source);
  if (!from_directory) MarkFromOutside(m);
  // 1. For this system; a request to the area manager is answered as it
  // arrives and then kept marked received, or dropped (AREAFIXKILL).
  if (IsOwnAddress(m.Dest)) {
    if (source == MessageSource::kPacket && IsAreaFixRequest(m)) {
      AnswerAreaFixRequest(m);
      if (g_node.settings.AreaFixKill) {
        Log(6, " - Killed", false);
        return true;
      }
      SetAttr(m.Header.Attribute, kAttrReceived, true);
    }
    return ForThisSystem(m, source);
  }
  // 2. Sent mail is left alone.
  if (TestAttr(attr, kAttrSent)) return false;
  // 3.
  const NetAddress via = ChooseOwnAddress(m.Dest);
  // Mail from outside that waits in a directory is in transit, whatever
  // origin it claims: only a packet's own-origin mail (let through by the
  // express-mail directory) and mail written here are from here.
  const bool from_here = IsOwnAddress(m.Orig) && (!from_directory || written_here);
  // 4. Forwarding security.
  if (!g_node.settings.MailFwd && !from_here) {
    Log(6, " Violates net mail forwarding security", false);
    StoreMessage(m, g_node.settings.BadDir, "Bad Messages");
    return true;
  }

  // 4a. Sent round in a loop (only a route table makes one).
  if (!from_here && !g_node.settings.Routes.empty() &&
      ViaLinesNaming(std::string_view(reinterpret_cast<const char*>(m.Text), m.TextLength),
                     g_node.settings.OwnAddresses) >= 2) {
    return SetAsideLoop(m, source);
  }

  const bool attached = TestAttr(attr, kAttrFileAttached);
  const bool request = TestAttr(attr, kAttrFileRequest) || TestAttr(attr, kAttrBit15);
  // Only mail written here has its file requests written.
  const bool request_written = request && written_here;
  // Files and requests are announced to the destination itself, and their
  // message goes with them.
  const bool routable = !attached && !request;
  const bool announces = from_here ? g_node.settings.Ommm && (attached || request_written) : attached;
  // The message itself goes into a work packet in the archive directory;
  // only flow and request files (OMMM) need the zone's outbound directory
  // now. Mail that cannot reach the mailer now waits, unchanged.
  const bool to_outbound = announces && g_node.settings.Ommm;
  const int16_t point = OutboundPoint(m.Dest);
  std::string outbound = OutboundDirectoryFor(m.Dest.Zone, m.Dest.Net, m.Dest.Node, point);
  if (to_outbound && !ReadyOutboundDirectoryFor(m.Dest.Zone, m.Dest.Net, m.Dest.Node, point, outbound)) {
    Log(2, "No outbound directory " + outbound + " - net mail for " + FullAddressText(m.Dest) + " waits");
    return Wait(m, from_directory, written_here);
  }
  BusyHold busy(outbound, m.Dest);
  if (to_outbound && !busy.Take()) return Wait(m, from_directory, written_here);

  // 5.
  m.TrailerLines.clear();
  if (!from_here) {
    // 6. In transit.
    if (attached) {
      AnnounceAttachedFiles(m.Dest, m.Header.Subject, kFlavourHold, false);
      AppendTrailer(m, "\r\nFile(s) are on hold at " + FullAddressText(via));
      SetAttr(attr, kAttrFileAttached, false);
    }
    SetAttr(attr, kAttrInTransit, true);
    SetAttr(attr, kAttrKillSent, true);
    SetAttr(attr, kAttrCrash, false);
    SetAttr(attr, kAttrHold, false);
    SetAttr(attr, kAttrBit15, false);
    if (!from_directory) {
      AppendTrailer(m, "\r\n\x01Via: Tovak" + std::string(VersionText) + " @" + FullAddressText(via) + " " +
                           DateText() + " " + TimeText());
    }
  } else if (g_node.settings.Ommm) {
    // 7. Written here.
    if (attached) {
      AnnounceAttachedFiles(m.Dest, m.Header.Subject, FlavourOfMessage(attr), written_here);
      SetAttr(attr, kAttrFileAttached, false);
    }
    if (request_written) {
      WriteFileRequest(m.Dest, m.Header.Subject);
      SetAttr(attr, kAttrFileRequest, false);
    } else if (request) {
      Log(2, "File request from " + FullAddressText(m.Orig) + " to " + FullAddressText(m.Dest) +
                 " came from another system - not written");
    }
  }

  // 8. Packed.
  if (g_node.settings.MailPkt && !TestAttr(attr, kAttrBit15)) {
    PackNetMail(m, FlavourOfMessage(attr), routable);
    Log(6, " Packeted", false);
    const bool remove = !from_directory || TestAttr(attr, kAttrKillSent);
    SetAttr(attr, kAttrSent, true);
    return remove;
  }
  // 9.
  if (from_directory) return false;
  StoreMessage(m, g_node.settings.NetMailDir, "Net Mail");
  return true;
}

}  // namespace tovak
