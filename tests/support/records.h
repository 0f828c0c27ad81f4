// Small helpers shared by the tests: records, hex, and calling the exports into strings.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "msgframe.h"

namespace msgframe::testing {

inline MsgRecord ZeroRecord() {
  MsgRecord rec;
  std::memset(&rec, 0, sizeof rec);
  return rec;
}

template <size_t N>
void SetText(char (&slot)[N], std::string_view text) {
  std::memset(slot, 0, N);
  std::memcpy(slot, text.data(), text.size() < N ? text.size() : N);
}

inline MsgRecord RecordFor(std::string_view type, std::string_view group) {
  MsgRecord rec = ZeroRecord();
  SetText(rec.MsgType, type);
  SetText(rec.GroupCode, group);
  return rec;
}

inline std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

inline std::string Unhex(std::string_view hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return bytes;
}

// The message Pack writes for rec, or an empty string when it fails (result in *result).
inline std::string Packed(const MsgRecord &rec, int32_t *result = nullptr) {
  std::string out(MSGFRAME_MAX_PACKED, '\0');
  const int32_t n = Pack(out.data(), rec);
  if (result) *result = n;
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

// The bitmap's order as the message carries it, stated here apart from the library's own so
// that the tests check that: field 1 is the top bit of byte 0, field 64 the lowest of byte 7.
inline bool Announced(const unsigned char *bitmap, int field) {
  return (bitmap[(field - 1) / 8] & (0x80 >> ((field - 1) % 8))) != 0;
}
inline void Announce(unsigned char *bitmap, int field) {
  bitmap[(field - 1) / 8] |= static_cast<unsigned char>(0x80 >> ((field - 1) % 8));
}

// A message header: four type characters and the bitmap announcing the given fields.
template <class... Fields>
std::string Header(std::string_view type, Fields... fields) {
  unsigned char bitmap[8] = {};
  (Announce(bitmap, fields), ...);
  return std::string(type) + std::string(reinterpret_cast<const char *>(bitmap), 8);
}

}  // namespace msgframe::testing
