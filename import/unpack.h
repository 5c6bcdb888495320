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
// scratch directory.
//
// An archive is deleted only once its packets are out, and is never
// unpacked twice: before the first packet moves, a record naming the
// archive (its size and CRC-32) and what becomes of it is written beside
// the scratch directory ("TK_Unarc.rec"). A run killed while the packets
// move or before the archive is gone leaves the record, and the next
// unpack step finishes that unpacking (the rest of the packets moved and
// tossed, the archive deleted or set aside when it is still the one
// recorded) instead of unpacking the archive again; level 3 "Unpacking of "
// + archive + " left by an interrupted run finished". A run killed earlier
// leaves at most a scratch directory, which the next unpack step removes (a
// level-3 line "Unpacking scratch directory " + path + " left by an
// interrupted run removed"); its archive is then unpacked again. Owns no
// globals.
#pragma once

#include <string_view>

namespace tovak {

// The scratch directory's name in the unpack directory.
constexpr std::string_view kUnpackScratchName = "TK_Unarc.tmp";
// The record of an unpacking whose packets are being moved out.
constexpr std::string_view kUnpackRecordName = "TK_Unarc.rec";

// For NetFilePath, then for ExpressMailPath when ExpressMail is set: logs
// "Examining Net File Path for archived mail packets" (or "... Express Mail
// Path ...", level 6), then for each day from six days ago to today, each
// archive whose name matches "*." + the day's two-letter name + "?" (any
// case), in name order: "Extracting " + path (level 5), UnpackArchive into
// UnArcPath, and ProcessPacketDirectory on UnArcPath (the own-origin check
// on for the net-file directory, off for the express-mail directory).
// First finishes an unpacking a killed run left (see above). Checks for a
// user break between archives. Can end the run (Fatal 2, file and store
// errors, disk space, user break).
void UnpackInboundArchives();

// Unpacks one archive into `directory` (the unpack directory, with or
// without a final separator); check_origin is kept in the record for the
// packets' toss. The unarchive command is split at its first blank into
// the program and its arguments, which keep their case and are split into
// words without a shell, once when the configuration is read
// (UnArcProgram); the first "%A" (either case) becomes the archive's host
// path, as one argument. A command without "%A" is refused with the
// configuration.
//
// While the unarchiver runs, the file system of the unpack directory must
// keep the disk-space guard's margin (MarginKept, looked at before it
// starts and every platform::kChildWatchMilliseconds while it runs): an
// archive that would fill it (a small archive can unpack to gigabytes) is
// stopped, and a failure with the disk short is taken for a full disk.
// Outcomes, the archive left in place by the first four:
// - the program cannot start: "Error encountered loading UnArchiving
//   utility!", "DOS Error = " + code and the command (level 2);
// - a user break (SIGINT, SIGTERM, SIGHUP: also the unarchiver's group's
//   signal): "Unpacking of " + archive + " broken off - the archive stays
//   for the next run" (level 3), and the run ends as a break (255);
// - the margin not kept: Fatal code 3 "Insufficient Disk Space to unpack "
//   + archive + " in " + directory (exit code 3);
// - the unarchiver ended by another signal (killed from outside): "Unarchiving
//   utility ended by signal " + n + " - " + archive + " stays for the next
//   run" (level 2), and the run goes on;
// - exit code 0 with packets: the packets are moved into the directory and
//   the archive deleted (a failure to delete is logged at level 2);
// - exit code 1, which zip, arj, rar and 7-Zip give for a warning, with
//   packets: they are tossed as well. When the scratch directory held
//   nothing else, the archive is deleted ("Errorlevel 1 is a warning - the
//   packets of " + archive + " are tossed", level 3); else it is set aside
//   (below) after its packets are out, for the sysop to look at what the
//   unarchiver made of it ("the unarchiver warned and left more than
//   packets; its " + n + " packet(s) were tossed: look at it, but do not
//   toss it again");
// - any other exit code, or no packet: the archive is damaged or holds no
//   mail. "No packets found in " + archive (level 4) for exit code 0; it is
//   set aside whole and nothing of it is tossed ("damaged (errorlevel " + n
//   + ")", or "no packet in it" with " (errorlevel 1)" after a warning);
//   for an exit code not 0, "All Pkts extracted from " + archive + " have
//   been deleted" (level 4) follows: only what this archive yielded is
//   gone, packets already waiting stay.
// Every exit code not 0 is logged first ("Archiving utility reports
// errorlevel " + code, level 4). Setting aside is MoveToBad("Arc") and a
// level-1 line "Mail archive " + archive + " set aside as " + new path + ": "
// + why; a run that then ends normally gives exit code 7 (g_node
// .archive_set_aside). An archive that cannot be set aside for lack of room
// ends the run with Fatal code 3. A directory that does not exist, or a
// scratch directory or record that cannot be made or removed, ends the run
// as a run-time error.
void UnpackArchive(std::string_view archive, std::string_view directory, bool check_origin);

}  // namespace tovak
