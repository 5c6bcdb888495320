// Inbound mail archives: the compressed bundles of packets that the mailer
// leaves in the net-file and express-mail directories, named with a day
// name in their extension (0000fffe.MO0, .tu1 and so on). Each one is
// unpacked with the configured unarchiver and the packets it yields are
// tossed before the next archive is unpacked.
//
// An archive comes from another system, so its members may be named
// "../x", "/etc/x" or be links. The unarchiver therefore never runs in the
// unpack directory itself: it runs in a fresh, empty scratch directory made
// for that one archive inside the unpack directory ("TK_Unarc.tmp"), with
// standard input from /dev/null. Only regular files named "*.pkt" (any case)
// at the scratch directory's top level are moved on into the unpack
// directory, with a rename that never replaces a packet already there (a
// clashing name gets a new one); everything else is removed with the
// scratch directory. A scratch directory left behind by a killed run is
// removed at the next unpack step (a level-3 line "Unpacking scratch
// directory " + path + " left by an interrupted run removed"); its archive,
// deleted only after its
// packets were moved out, is then unpacked again. Owns no globals.
#pragma once

#include <string_view>

namespace tovak {

// The scratch directory's name in the unpack directory.
constexpr std::string_view kUnpackScratchName = "TK_Unarc.tmp";

// For NetFilePath, then for ExpressMailPath when ExpressMail is set: logs
// "Examining Net File Path for archived mail packets" (or "... Express Mail
// Path ...", level 6), then for each day from six days ago to today, each
// archive whose name matches "*." + the day's two-letter name + "?" (any
// case), in name order: "Extracting " + path (level 5), UnpackArchive into
// UnArcPath, and ProcessPacketDirectory on UnArcPath (the own-origin check
// on for the net-file directory, off for the express-mail directory).
// Checks for a user break between archives. Can end the run (Fatal 2,
// file and store errors, disk space, user break).
void UnpackInboundArchives();

// Unpacks one archive into `directory` (the unpack directory, with or
// without a final separator). The unarchive command is split at its first
// blank into the program and its arguments, which keep their case and are
// split into words without a shell; the first "%A" (either case) becomes the
// archive's host path, as one argument. Without "%A": "No Archive location
// (%A) specified in UnArchiveCommand" (level 2), then Fatal code 2 with the
// command. Outcomes:
// - the program cannot start: "Error encountered loading UnArchiving
//   utility!", "DOS Error = " + code and the command (level 2); the archive
//   stays for the next run;
// - exit code not 0: "Archiving utility reports errorlevel " + code (level
//   4), the archive is set aside with MoveToBad("Arc"), then "All Pkts
//   extracted from " + archive + " have been deleted" (level 4): only what
//   this archive yielded is gone, packets already waiting stay;
// - exit code 0: its packets are moved into the directory and the archive is
//   deleted (a failure to delete is ignored). An archive that yields no
//   packet is set aside with MoveToBad("Arc") after "No packets found in " +
//   archive (level 4), so that whatever it holds stays for the sysop.
// A directory that does not exist, or a scratch directory that cannot be made
// or removed, ends the run as a run-time error.
void UnpackArchive(std::string_view archive, std::string_view directory);

}  // namespace tovak
