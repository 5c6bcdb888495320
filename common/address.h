// Network addresses zone:net/node.point and address lists: reading an
// address in all its partial forms, comparing and searching, and folding an
// address into outbound file names (hex net/node, zone suffix, base-32
// work-packet names). Owns no globals.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tovak {

// Outbound class of a destination: the same numbers as the crash and hold
// bit numbers of a message's attribute word.
constexpr uint8_t kFlavourNormal = 0;
constexpr uint8_t kFlavourCrash = 1;
constexpr uint8_t kFlavourHold = 9;

struct NetAddress {
  int16_t Zone = 0;
  int16_t Net = 0;
  int16_t Node = 0;
  int16_t Point = 0;
  int16_t PointNet = 0;
  uint8_t Marked = 0;   // downlink lists only: written with a leading "*"
  uint8_t Flavour = 0;  // downlink lists only: kFlavourCrash / kFlavourHold / normal
};

// An ordered list of addresses (own addresses, downlinks, SEEN-BY, PATH,
// mapped point nets), in insertion order unless its owner keeps it sorted.
using AddressList = std::vector<NetAddress>;

}  // namespace tovak
