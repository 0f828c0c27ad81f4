#include "tables/catalog.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codec/digits.h"  // IsDigit, for the rows' checks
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

// ---- The direct table: (type, group) hashed to a bucket of eight rows, compared at once ------
// Every stored text has exactly 2 (group code) or 4 (message type) characters and then its
// terminator. So a caller's pair is a row's exactly when both terminators stand at those places
// and the four type bytes and two group bytes equal the row's: the bytes are compared as they are,
// and a text that is not the row's digits matches nothing. No byte past the slots (5 and 3 bytes)
// is read.
//
// The six bytes are hashed (multiplicative hashing: the key times 2^64 over the golden ratio, the
// top six bits) to one of 64 buckets of eight slots, each slot a row's keys and its bitmap. A
// row sits in its own bucket (no bucket has more than eight rows, proved below); a slot its
// bucket's rows leave over repeats a row, its keys with its bitmap. So a caller's pair matches a
// slot only if it is that slot's row, and the slot then holds the row's bitmap. A lookup is one
// hash, one compare of the bucket's eight keys and one load of the matching slot's bitmap, each
// waiting on the one before: the bitmap is stored in the bucket for that reason.

constexpr uint16_t GroupKey(const char *text) {
  return static_cast<uint16_t>(static_cast<unsigned char>(text[0]) |
                               static_cast<unsigned char>(text[1]) << 8);
}

// The four type bytes as a load of them reads them: byte 0 lowest (port.h).
constexpr uint32_t TypeKey(const char *text) {
  uint32_t key = 0;
  for (int i = 3; i >= 0; --i)
    key = key << 8 | static_cast<unsigned char>(text[i]);
  return key;
}

constexpr int kBucketBits = 6;
constexpr int kBuckets = 1 << kBucketBits;
constexpr int kSlotsPerBucket = 8;

constexpr int BucketOf(uint32_t type, uint16_t group) {
  const uint64_t key = uint64_t{group} << 32 | type;
  return static_cast<int>(key * 0x9E3779B97F4A7C15 >> (64 - kBucketBits));
}

constexpr int BucketOf(const MsgDef &row) {
  return BucketOf(TypeKey(row.MsgType), GroupKey(row.GroupCode));
}

// Two cache lines: the keys in the first, the bitmaps in the second.
struct alignas(64) Bucket {
  uint32_t Types[kSlotsPerBucket];
  uint16_t Groups[kSlotsPerBucket];
  int16_t Rows[kSlotsPerBucket];  // the catalogue row of each slot; for the proofs below
  unsigned char Bitmaps[kSlotsPerBucket][8];
};
static_assert(sizeof(Bucket) == 128);

struct Buckets {
  Bucket Of[kBuckets];
  int Largest;  // the most rows of one bucket
};

// Each row into the next free slot of its bucket, in catalogue order; then each bucket's free
// slots repeat its first row (row 0 in a bucket without rows).
constexpr Buckets LayOutBuckets() {
  Buckets buckets{};
  int used[kBuckets] = {};
  const auto put = [&](int bucket, int slot, int row) {
    Bucket &into = buckets.Of[bucket];
    into.Types[slot] = TypeKey(MsgCatalog[row].MsgType);
    into.Groups[slot] = GroupKey(MsgCatalog[row].GroupCode);
    into.Rows[slot] = static_cast<int16_t>(row);
    for (int i = 0; i < 8; ++i)
      into.Bitmaps[slot][i] = MsgCatalog[row].Bitmap[i];
  };
  for (int row = 0; row < kCatalogRows; ++row) {
    const int bucket = BucketOf(MsgCatalog[row]);
    if (used[bucket] < kSlotsPerBucket) put(bucket, used[bucket], row);
    buckets.Largest = std::max(buckets.Largest, ++used[bucket]);
  }
  for (int bucket = 0; bucket < kBuckets; ++bucket)
    for (int slot = used[bucket]; slot < kSlotsPerBucket; ++slot)
      put(bucket, slot, used[bucket] == 0 ? 0 : buckets.Of[bucket].Rows[0]);
  return buckets;
}

constexpr Buckets kBucketTable = LayOutBuckets();
static_assert(kBucketTable.Largest <= kSlotsPerBucket, "every row has a slot in its bucket");

// The slots of the bucket that hold the pair, one bit per slot (two bits apart).
constexpr uint32_t PortableMatches(const Bucket &bucket, uint32_t type, uint16_t group) {
  uint32_t matches = 0;
  for (int i = 0; i < kSlotsPerBucket; ++i)
    if (bucket.Types[i] == type && bucket.Groups[i] == group) matches |= 1u << (2 * i);
  return matches;
}

inline uint32_t Matches(const Bucket &bucket, uint32_t type, uint16_t group) {
#if defined(__SSE2__)
  const auto load = [](const void *at) { return _mm_load_si128(static_cast<const __m128i *>(at)); };
  const __m128i wanted = _mm_set1_epi32(static_cast<int>(type));
  const __m128i types = _mm_packs_epi32(_mm_cmpeq_epi32(load(&bucket.Types[0]), wanted),
                                        _mm_cmpeq_epi32(load(&bucket.Types[4]), wanted));
  const __m128i groups =
      _mm_cmpeq_epi16(load(&bucket.Groups[0]), _mm_set1_epi16(static_cast<short>(group)));
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_and_si128(types, groups))) & 0x5555;
#else
  return PortableMatches(bucket, type, group);
#endif
}

// Every slot holds a row's keys and that row's bitmap, and every row is found as itself.
constexpr bool BucketsHoldTheRows() {
  for (const Bucket &bucket : kBucketTable.Of) {
    for (int slot = 0; slot < kSlotsPerBucket; ++slot) {
      const MsgDef &row = MsgCatalog[bucket.Rows[slot]];
      if (bucket.Types[slot] != TypeKey(row.MsgType) ||
          bucket.Groups[slot] != GroupKey(row.GroupCode))
        return false;
      for (int i = 0; i < 8; ++i)
        if (bucket.Bitmaps[slot][i] != row.Bitmap[i]) return false;
    }
  }
  for (int row = 0; row < kCatalogRows; ++row) {
    const uint32_t type = TypeKey(MsgCatalog[row].MsgType);
    const uint16_t group = GroupKey(MsgCatalog[row].GroupCode);
    const Bucket &bucket = kBucketTable.Of[BucketOf(type, group)];
    const uint32_t matches = PortableMatches(bucket, type, group);
    if (matches == 0 || bucket.Rows[std::countr_zero(matches) / 2] != row) return false;
  }
  return true;
}
static_assert(BucketsHoldTheRows());

}  // namespace

const unsigned char *DefinitionBitmap(const char *msgType, const char *groupCode) {
  if (groupCode[2] != 0 || msgType[4] != 0) return nullptr;
  uint32_t type;
  std::memcpy(&type, msgType, sizeof type);
  const uint16_t group = GroupKey(groupCode);
  const Bucket &bucket = kBucketTable.Of[BucketOf(type, group)];
  const uint32_t matches = Matches(bucket, type, group);
  if (matches == 0) return nullptr;
  // Slot i's bit is bit 2i, so the lowest set bit's position times four is its bitmap's offset.
  return &bucket.Bitmaps[0][0] + static_cast<uint32_t>(std::countr_zero(matches)) * 4;
}

int32_t FindBitmap(const char *msgType, const char *groupCode, unsigned char *bitmap) {
  const unsigned char *found = DefinitionBitmap(msgType, groupCode);
  if (found == nullptr) return -1;
  std::memcpy(bitmap, found, 8);
  return 0;
}

}  // namespace msgframe
