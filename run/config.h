// Configuration: the control file and the command line, read by one
// keyword interpreter (ApplyConfigLine) into g_node.settings, in a fixed order
// (FC parameters first, then the control file, then every parameter again),
// followed by validation and the option report. Paths are kept whole in
// "path form" (ending in exactly one "/"); a configured path or file name
// that does not fit in 255 characters is a configuration error, never cut.
// Owns no globals (fills g_node.settings of node/settings.h).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tovak {

// Fills g_node.settings from the defaults, the command-line parameters args and
// the control file; validates, prints "  Operating as node ...", the option
// report and the mode lines on the console and checks the password file
// (the driver opens the signature store). Ends the
// run through Fatal with code 2 on any configuration error (missing control
// file, address, commands or directories, conflicting directories, missing
// password file, an entry or path too long). A read error on the control
// file ends the run as a run-time error. With report false the node line,
// the option report and the mode lines are left out and the console shows
// only problems (levels up to 4, without the bell), the checks being the
// same: for the tools that read the node's configuration without running
// it.
void LoadConfiguration(const std::vector<std::string>& args, bool report = true);

// Interprets one control-file entry or command-line parameter (keywords in
// any letter case; first matching row wins). An unknown entry is logged at
// level 2 as prefix + its first word, followed by " (rest of the line not
// shown)" when more follows (a password may stand there), and ignored. A
// path or file name longer than 255 characters (with its final "/") ends
// the run through Fatal with code 2.
void ApplyConfigLine(std::string_view entry, std::string_view prefix);

// Every word ApplyConfigLine recognises, in the order it tries them: the
// keywords and the leading letters ("FA", "FC", "FL", "QS", "T") of the
// entries that carry their value joined on.
std::vector<std::string_view> ConfigKeywords();

// Requires a configured directory: Fatal 2 with message when path is
// empty, Fatal 2 "Directory <path> not found!" when it does not exist.
void CheckDirectory(const std::string& path, std::string_view message);

// The directory part of a file name, ending in its separator ("" when the
// name has none).
std::string LogFileDirectory(std::string_view file);

// The log file a run with these parameters is to write (the last LOGFILE
// entry of the control file or the command line), or "" for Tovak.log in the
// current directory. Looked up before the configuration is read, so that
// the run's first lines go to it; the entry is checked when the
// configuration is read.
std::string ConfiguredLogFile(const std::vector<std::string>& args);

// The option report as printed (each line ended by "\n", the first line
// empty); a RUNLOCKWAIT entry adds its wait, and AREAFIX lines the number
// of links the area manager answers (never a password), as the last lines.
std::string OptionReport();

// Adds the addresses of a NODE entry's words 2.. to OwnAddresses: a zone
// that reads 0 takes the running default zone (the zone of the last own
// address, 1 for the first), and every address makes its zone the default;
// parts a word leaves out read 0 ("7" is node 7 of net 0). A word that is
// no address (a character other than digits, ":", "/" and ".", or a number
// above 32767) is a configuration error naming the word and the entry.
void AddOwnAddresses(std::string_view entry);

// Adds the link of an AREAFIX entry ("AREAFIX zone:net/node[.point]
// password", further words passed over) to AreaFixLinks. An address
// without its zone, a missing password or a second line for the same
// address is a configuration error; its message names the address, never
// the password.
void AddAreaFixLink(std::string_view entry);

}  // namespace tovak
