// What the fuzz targets share: a record fenced by guard regions, records made from fuzz input,
// and the invariants every decoded record holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "msgframe.h"
#include "tables/catalog.h"
#include "tables/field_table.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define MSGFRAME_FUZZ_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define MSGFRAME_FUZZ_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#endif
#endif
#ifndef MSGFRAME_FUZZ_POISON
#define MSGFRAME_FUZZ_POISON(address, size) ((void)(address), (void)(size))
#define MSGFRAME_FUZZ_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

namespace msgframe::fuzz {

// A broken invariant is a finding: abort, and libFuzzer keeps the input that did it.
[[noreturn]] inline void Fail(const char *what, const char *file, int line) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
  std::abort();
}
#define FUZZ_CHECK(condition) \
  ((condition) ? (void)0 : ::msgframe::fuzz::Fail(#condition, __FILE__, __LINE__))

// Every byte equals the first, and the first is byte: one memcmp of the span against itself.
inline bool AllBytesAre(const void *bytes, size_t count, unsigned char byte) {
  const auto *p = static_cast<const unsigned char *>(bytes);
  return count == 0 || (p[0] == byte && std::memcmp(p, p + 1, count - 1) == 0);
}

inline constexpr unsigned char kGuardByte = 0xE7;
inline constexpr unsigned char kRecordMark = 0xA5;

// A record between two 4 KiB guard regions. AddressSanitizer stops the first access to a guard;
// without it, the guards' pattern is checked after each call instead.
class GuardedRecord {
 public:
  GuardedRecord() {
    std::memset(arena_, kGuardByte, sizeof arena_);
    record_ = new (arena_ + kGuard) MsgRecord;
    Poison();
  }
  // The record with every byte set to a mark, so that what a call leaves alone shows.
  MsgRecord &Marked() {
    std::memset(record_, kRecordMark, sizeof *record_);
    return *record_;
  }
  MsgRecord &Record() { return *record_; }
  void CheckGuards() {
    MSGFRAME_FUZZ_UNPOISON(arena_, sizeof arena_);
    FUZZ_CHECK(AllBytesAre(arena_, kGuard, kGuardByte));
    FUZZ_CHECK(AllBytesAre(arena_ + kGuard + sizeof(MsgRecord), kGuard, kGuardByte));
    Poison();
  }

 private:
  static constexpr size_t kGuard = 4096;
  void Poison() {
    MSGFRAME_FUZZ_POISON(arena_, kGuard);
    MSGFRAME_FUZZ_POISON(arena_ + kGuard + sizeof(MsgRecord), kGuard);
  }
  alignas(64) unsigned char arena_[kGuard + sizeof(MsgRecord) + kGuard];
  MsgRecord *record_;
};

inline const unsigned char *SlotOf(const MsgRecord &rec, int field) {
  return reinterpret_cast<const unsigned char *>(&rec) + SlotLayouts[field].Offset;
}

inline bool IsText(int field) {
  return ClassOf(field) == FieldClass::Text;
}

// Whatever a message holds, every text slot the decoder leaves is terminated inside the slot.
inline void CheckTextsTerminated(const MsgRecord &rec) {
  for (int field = 0; field < kSlotCount; ++field)
    if (IsText(field)) FUZZ_CHECK(std::memchr(SlotOf(rec, field), 0, SlotLayouts[field].Size));
}

// The control bytes in front of a record: which catalogue row to take the pair from, whether
// to take it, and the capacity PackN gets.
struct RecordInput {
  int32_t Capacity = 0;
  const MsgDef *Row = nullptr;  // null: the record keeps the pair its own bytes spell
};
inline constexpr size_t kControlBytes = 4;

// Input byte 0 picks a catalogue row, byte 1 says whether the record gets its pair (most inputs
// do, so that the encoder is reached), bytes 2 and 3 are a signed 16-bit capacity. The rest are
// the record's bytes, zero after the input ends. The capacity stays within a few bytes of the
// largest message either way, where every answer of PackN lies.
inline RecordInput ReadRecordInput(const uint8_t *data, size_t size, MsgRecord &rec,
                                   bool alwaysCatalogued) {
  uint8_t control[kControlBytes] = {};
  const size_t controlSize = size < kControlBytes ? size : kControlBytes;
  if (controlSize) std::memcpy(control, data, controlSize);
  const size_t recordSize = size - controlSize < sizeof rec ? size - controlSize : sizeof rec;
  std::memset(&rec, 0, sizeof rec);
  if (recordSize) std::memcpy(&rec, data + controlSize, recordSize);

  RecordInput input;
  input.Capacity = static_cast<int16_t>(control[2] | control[3] << 8) % (MSGFRAME_MAX_PACKED + 64);
  if (alwaysCatalogued || control[1] % 8 != 0) {
    input.Row = &MsgCatalog[control[0] % kCatalogRows];
    std::memcpy(rec.MsgType, input.Row->MsgType, sizeof rec.MsgType);
    std::memcpy(rec.GroupCode, input.Row->GroupCode, sizeof rec.GroupCode);
  }
  return input;
}

}  // namespace msgframe::fuzz
