#include "tables/catalog.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/ascii_digits.h"
#include "msgframe.h"
#include "tables/field_table.h"

namespace msgframe {
namespace {

constexpr bool RowIsWellFormed(const MsgDef &row) {
  for (int i = 0; i < 4; ++i)
    if (!IsDigit(static_cast<unsigned char>(row.MsgType[i]))) return false;
  if (row.MsgType[4] != 0 || !IsDigit(static_cast<unsigned char>(row.GroupCode[0])) ||
      !IsDigit(static_cast<unsigned char>(row.GroupCode[1])))
    return false;
  for (int i = 2; i < 7; ++i)
    if (row.GroupCode[i] != 0) return false;
  return true;
}

constexpr FieldBits RowBits(const MsgDef &row) {
  FieldBits bits = 0;
  for (unsigned char byte : row.Bitmap)
    bits = bits << 8 | byte;
  return bits;
}

constexpr int RowMessageSize(const MsgDef &row) {
  int size = MSGFRAME_HEADER_SIZE;
  for (int field = 1; field < kSlotCount; ++field)
    if (RowBits(row) & FieldBit(field))
      size += FieldTable[field].LenDigits + FieldTable[field].MaxLen;
  return size;
}

constexpr bool SamePair(const MsgDef &a, const MsgDef &b) {
  for (int i = 0; i < 5; ++i)
    if (a.MsgType[i] != b.MsgType[i]) return false;
  return a.GroupCode[0] == b.GroupCode[0] && a.GroupCode[1] == b.GroupCode[1];
}

// Every row is well formed, announces its group code and only fields with a slot, and is the only
// row of its pair; so the encoder never meets a field without a slot and the first match is the
// only one.
constexpr bool CatalogIsWellFormed() {
  for (int i = 0; i < kCatalogRows; ++i) {
    const MsgDef &row = MsgCatalog[i];
    if (!RowIsWellFormed(row)) return false;
    if (!(RowBits(row) & FieldBit(1)) || (RowBits(row) & ~kSlottedFields)) return false;
    for (int j = 0; j < i; ++j)
      if (SamePair(row, MsgCatalog[j])) return false;
  }
  return true;
}
static_assert(CatalogIsWellFormed());

constexpr int LargestCatalogMessage() {
  int largest = 0;
  for (const MsgDef &row : MsgCatalog)
    if (RowMessageSize(row) > largest) largest = RowMessageSize(row);
  return largest;
}
static_assert(LargestCatalogMessage() == MSGFRAME_MAX_PACKED);

// Every stored text has exactly 2 (group code) or 4 (message type) characters and then its
// terminator, and every message type is four digits. So a caller's text matches a row exactly when
// its terminator stands at that place and the characters before it are equal: a group code is
// compared as its two bytes, a message type as the number its digits spell, and a text without its
// terminator there, or a type that is not four digits, matches no row at all. No byte past the
// slots (3 and 5 bytes) is read.
constexpr uint16_t GroupKey(const char *text) {
  return static_cast<uint16_t>(static_cast<unsigned char>(text[0]) |
                               static_cast<unsigned char>(text[1]) << 8);
}

constexpr bool TypeKey(const char *text, uint16_t &key) {
  unsigned number = 0;
  for (int i = 0; i < 4; ++i) {
    const unsigned digit = static_cast<unsigned char>(text[i]) - unsigned{'0'};
    if (digit > 9) return false;
    number = number * 10 + digit;
  }
  key = static_cast<uint16_t>(number);
  return true;
}

// The caller's message type at once: four digit characters in one word.
bool CallerTypeKey(const char *text, uint16_t &key) {
  uint32_t word;
  std::memcpy(&word, text, sizeof word);
  if (!AllDigits(word)) return false;
  word -= 0x30303030;
  word = word * 10 + (word >> 8);  // bytes 0 and 2 now hold the two pairs
  key = static_cast<uint16_t>((word & 0xFF) * 100 + (word >> 16 & 0xFF));
  return true;
}

// Keys in blocks of eight rows. The rows after the last carry a message type that is not a number
// of four digits, so they match nothing.
constexpr int kBlock = 8;
constexpr int kPaddedRows = (kCatalogRows + kBlock - 1) / kBlock * kBlock;
constexpr uint16_t kNoType = 0xFFFF;

template <class Key>
constexpr std::array<uint16_t, kPaddedRows> KeysOf(Key key, uint16_t padding) {
  std::array<uint16_t, kPaddedRows> keys{};
  for (int i = 0; i < kPaddedRows; ++i)
    keys[i] = i < kCatalogRows ? key(MsgCatalog[i]) : padding;
  return keys;
}

alignas(16) constexpr auto kGroupKeys =
    KeysOf([](const MsgDef &row) { return GroupKey(row.GroupCode); }, 0);
alignas(16) constexpr auto kTypeKeys = KeysOf(
    [](const MsgDef &row) {
      uint16_t key = kNoType;
      TypeKey(row.MsgType, key);
      return key;
    },
    kNoType);

// Rows of the block starting at row first that hold the pair, one bit per row (two bits apart):
// the group codes of all eight first, their message types only when one of them matched.
uint32_t BlockMatches(int first, uint16_t group, uint16_t type) {
#if defined(__SSE2__)
  const auto at = [first](const auto &keys) {
    return _mm_load_si128(reinterpret_cast<const __m128i *>(&keys[first]));
  };
  const __m128i groups = _mm_cmpeq_epi16(at(kGroupKeys), _mm_set1_epi16(static_cast<short>(group)));
  if (_mm_movemask_epi8(groups) == 0) return 0;
  const __m128i types = _mm_cmpeq_epi16(at(kTypeKeys), _mm_set1_epi16(static_cast<short>(type)));
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_and_si128(groups, types))) & 0x5555;
#else
  uint32_t matches = 0;
  for (int i = 0; i < kBlock; ++i)
    if (kGroupKeys[first + i] == group && kTypeKeys[first + i] == type) matches |= 1u << (2 * i);
  return matches;
#endif
}

}  // namespace

// A linear search in table order, eight rows per step.
int32_t FindBitmap(const char *msgType, const char *groupCode, unsigned char *bitmap) {
  uint16_t type;
  if (groupCode[2] != 0 || msgType[4] != 0 || !CallerTypeKey(msgType, type)) return -1;
  const uint16_t group = GroupKey(groupCode);
  for (int first = 0; first < kPaddedRows; first += kBlock) {
    if (const uint32_t matches = BlockMatches(first, group, type)) {
      const int row = first + std::countr_zero(matches) / 2;
      std::memcpy(bitmap, MsgCatalog[row].Bitmap, sizeof MsgCatalog[row].Bitmap);
      return 0;
    }
  }
  return -1;
}

}  // namespace msgframe
