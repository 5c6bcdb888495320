// The password file: one line per remote system, its address (any form the
// address reader accepts; a missing zone means the zone of the first own
// address) and the password agreed with it. PasswordOk checks the password
// of an arriving packet against it, PasswordFor gives the eight header bytes
// for a packet this system writes. The file named by PasswordFile is read
// afresh at every call, so an edited file takes effect at once; nothing is
// cached and no password is ever logged. Owns no globals.
#pragma once

#include <array>
#include <cstdint>

namespace tovak {

// The eight password bytes of a packet header: upper case, zero padded.
using PacketPassword = std::array<uint8_t, 8>;

// True when `password` (the eight header bytes, read up to the first zero
// byte and upper-cased) is acceptable from zone:net/node.point. Without a
// PasswordFile every packet passes. A packet without a password passes
// unless a line for its origin carries one; a packet with a password passes
// only when some line for its origin carries the same password (compared
// without regard to case). Ends the run through Fatal (code 2, "Password
// File Disappeared - (" + name + ")") when the configured file cannot be
// opened; a read error ends it as a run-time error.
bool PasswordOk(const PacketPassword& password, int16_t zone, int16_t net, int16_t node, int16_t point);

// Logs at level 2 every line of the password file whose first word is not
// an address in a form the address reader takes (IsAddressForm), which is
// never used
// (comment lines, beginning with ";", are passed over); passwords are never
// shown. For the configuration check (tovak --check).
void CheckPasswordFile();

// The header bytes for a packet to zone:net/node.point: the password of the
// first line for that address that has one, upper-cased, cut to eight
// characters and zero padded; eight zero bytes without a PasswordFile or a
// matching line. Ends the run through Fatal (code 2, "Password File
// Disappeared (" + name + ")") when the configured file cannot be opened.
PacketPassword PasswordFor(int16_t zone, int16_t net, int16_t node, int16_t point);

}  // namespace tovak
