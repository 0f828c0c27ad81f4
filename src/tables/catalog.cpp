#include "tables/catalog.h"

#include <cstring>

#include "tables/field_table.h"

namespace msgframe {
namespace {

constexpr bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

constexpr bool RowIsWellFormed(const MsgDef &row) {
  for (int i = 0; i < 4; ++i)
    if (!IsDigit(row.MsgType[i])) return false;
  if (row.MsgType[4] != 0 || !IsDigit(row.GroupCode[0]) || !IsDigit(row.GroupCode[1])) return false;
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

// A key holds a text's bytes up to and including the terminator that every stored text has at a
// fixed place (after 2 group-code characters, after 4 message-type characters). Two NUL-terminated
// texts are equal exactly when those bytes are equal, so one integer compare is one string test.
constexpr uint32_t GroupKey(const char *text) {
  return uint32_t{static_cast<unsigned char>(text[0])} |
         uint32_t{static_cast<unsigned char>(text[1])} << 8 |
         uint32_t{static_cast<unsigned char>(text[2])} << 16;
}

constexpr uint64_t TypeKey(const char *text) {
  uint64_t key = 0;
  for (int i = 4; i >= 0; --i)
    key = key << 8 | static_cast<unsigned char>(text[i]);
  return key;
}

constexpr auto kGroupKeys = [] {
  std::array<uint32_t, kCatalogRows> keys{};
  for (int i = 0; i < kCatalogRows; ++i)
    keys[i] = GroupKey(MsgCatalog[i].GroupCode);
  return keys;
}();

constexpr auto kTypeKeys = [] {
  std::array<uint64_t, kCatalogRows> keys{};
  for (int i = 0; i < kCatalogRows; ++i)
    keys[i] = TypeKey(MsgCatalog[i].MsgType);
  return keys;
}();

}  // namespace

int32_t FindBitmap(const char *msgType, const char *groupCode, unsigned char *bitmap) {
  const uint32_t group = GroupKey(groupCode);
  const uint64_t type = TypeKey(msgType);
  uint32_t row = 0;
  for (; row < kCatalogRows; ++row) {
    if (kGroupKeys[row] != group) continue;
    if (kTypeKeys[row] != type) continue;
    std::memcpy(bitmap, MsgCatalog[row].Bitmap, sizeof MsgCatalog[row].Bitmap);
    break;
  }
  return row < kCatalogRows ? 0 : -1;
}

}  // namespace msgframe
