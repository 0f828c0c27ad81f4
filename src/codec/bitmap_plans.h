// The catalogue's bitmaps as the planned walks of the encoder and the decoder see them: each
// distinct bitmap once, the table that tells whether a bitmap is one of them, and the forests of
// trees whose branches the walks follow field by field.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "codec/field_plan.h"
#include "port.h"
#include "tables/catalog.h"
#include "tables/field_table.h"

namespace msgframe {

constexpr FieldBits BitsOf(const unsigned char (&bitmap)[8]) {
  FieldBits bits = 0;
  for (unsigned char byte : bitmap)
    bits = bits << 8 | byte;
  return bits;
}

struct DistinctBitmaps {
  std::array<FieldBits, kCatalogRows> Bits{};
  int Count = 0;
};

// The catalogue's bitmaps, each once, in the order of the rows that first have them. The plan of
// a bitmap is its place here.
inline constexpr DistinctBitmaps kPlannedBitmaps = [] {
  DistinctBitmaps distinct;
  for (const MsgDef &row : MsgCatalog) {
    const FieldBits bits = BitsOf(row.Bitmap);
    bool seen = false;
    for (int i = 0; i < distinct.Count; ++i)
      seen = seen || distinct.Bits[i] == bits;
    if (!seen) distinct.Bits[distinct.Count++] = bits;
  }
  return distinct;
}();

inline constexpr int kPlanCount = kPlannedBitmaps.Count;
static_assert(kPlanCount <= 255, "a plan's number fits a byte");

// The fields from field on (field and every later one), and the fields 1 to last.
constexpr FieldBits FieldsFrom(int field) {
  return ~FieldBits{0} >> (field - 1);
}
constexpr FieldBits FieldsUpTo(int last) {
  return last == 0 ? 0 : ~FieldsFrom(last + 1);
}

// ---- Finding a bitmap's plan -----------------------------------------------------------------
// The bitmaps hashed (multiplicative hashing, the top kPlanSlotBits bits) into a table with one
// bitmap a slot, the multiplier chosen at compile time so that no two bitmaps share a slot. Every
// slot no bitmap hashes to repeats the first bitmap, whose own slot is another one, so a bitmap
// hashed there can never equal it: a bitmap is planned exactly when its slot holds it.

inline constexpr int kPlanSlotBits = 7;
inline constexpr int kPlanSlots = 1 << kPlanSlotBits;

constexpr int PlanSlotOf(FieldBits bits, uint64_t multiplier) {
  return static_cast<int>(bits * multiplier >> (64 - kPlanSlotBits));
}

constexpr bool SpreadsTheBitmaps(uint64_t multiplier) {
  std::array<bool, kPlanSlots> used{};
  for (int i = 0; i < kPlanCount; ++i) {
    const int slot = PlanSlotOf(kPlannedBitmaps.Bits[i], multiplier);
    if (used[slot]) return false;
    used[slot] = true;
  }
  return true;
}

// The first odd multiplier from this one on that spreads every bitmap apart. The search starts
// where an earlier one, made outside the build from 2^64 over the golden ratio up, found the
// catalogue's bitmaps spread: a catalogue that changes makes the build search on from there.
inline constexpr uint64_t kPlanMultiplier = [] {
  uint64_t multiplier = 0x9E3779B983A233AD;
  while (!SpreadsTheBitmaps(multiplier))
    multiplier += 2;
  return multiplier;
}();

struct PlanSlots {
  std::array<FieldBits, kPlanSlots> Bits{};
  std::array<uint8_t, kPlanSlots> Plan{};
};

inline constexpr PlanSlots kPlanSlotTable = [] {
  PlanSlots slots;
  slots.Bits.fill(kPlannedBitmaps.Bits[0]);
  for (int i = 0; i < kPlanCount; ++i) {
    const int slot = PlanSlotOf(kPlannedBitmaps.Bits[i], kPlanMultiplier);
    slots.Bits[slot] = kPlannedBitmaps.Bits[i];
    slots.Plan[slot] = static_cast<uint8_t>(i);
  }
  return slots;
}();

// The plan of the bitmap bits (the slotted fields alone), or -1 when no definition has it.
MSGFRAME_INLINE int PlanOf(FieldBits bits) {
  const int slot = PlanSlotOf(bits, kPlanMultiplier);
  return kPlanSlotTable.Bits[slot] == bits ? kPlanSlotTable.Plan[slot] : -1;
}

// ---- The forests -----------------------------------------------------------------------------
// A planned walk follows the fields of a bitmap down a tree: a node is the fields read so far,
// the first of some catalogued bitmaps and last of them Last; its branches are the fields that
// come next in those bitmaps, and its end is where one of them ends there. Bitmaps that begin
// alike share the code of what they share, and a walk tests the bitmap only where they part. A
// forest has one tree for each value of the bitmaps' first KeyBits bits (none: one tree for
// all), chosen by the plan, so that the walk begins below the branches those bits decide.

template <int KeyBits>
constexpr FieldBits KeyOf(FieldBits bits) {
  return KeyBits == 0 ? 0 : bits >> (64 - KeyBits);
}

// The tree of each plan: the trees numbered in the order of the plans that first have them.
template <int KeyBits>
inline constexpr std::array<uint8_t, kPlanCount> kTreeOfPlan = [] {
  std::array<uint8_t, kPlanCount> trees{};
  int count = 0;
  for (int i = 0; i < kPlanCount; ++i) {
    int tree = count;
    for (int j = 0; j < i; ++j)
      if (KeyOf<KeyBits>(kPlannedBitmaps.Bits[j]) == KeyOf<KeyBits>(kPlannedBitmaps.Bits[i]))
        tree = trees[j];
    if (tree == count) ++count;
    trees[i] = static_cast<uint8_t>(tree);
  }
  return trees;
}();

template <int KeyBits>
inline constexpr int kTreeCount = [] {
  int count = 0;
  for (uint8_t tree : kTreeOfPlan<KeyBits>)
    count = tree + 1 > count ? tree + 1 : count;
  return count;
}();

struct NextFields {
  std::array<int, kSlotCount> Fields{};  // ascending
  int Count = 0;
  bool CanEnd = false;  // a bitmap of the tree ends at the node
};

// What may follow the fields prefix (the last of them last, 0 for none) in a bitmap of the tree.
template <int KeyBits>
constexpr NextFields NextFieldsAfter(int tree, FieldBits prefix, int last) {
  NextFields next;
  for (int i = 0; i < kPlanCount; ++i) {
    const FieldBits bits = kPlannedBitmaps.Bits[i];
    if (kTreeOfPlan<KeyBits>[i] != tree || (bits & FieldsUpTo(last)) != prefix) continue;
    const FieldBits rest = bits & FieldsFrom(last + 1);
    if (rest == 0) {
      next.CanEnd = true;
      continue;
    }
    const int field = std::countl_zero(rest) + 1;
    int at = next.Count;
    while (at > 0 && next.Fields[at - 1] > field)
      --at;
    if (at > 0 && next.Fields[at - 1] == field) continue;
    for (int j = next.Count; j > at; --j)
      next.Fields[j] = next.Fields[j - 1];
    next.Fields[at] = field;
    ++next.Count;
  }
  return next;
}

// Whether the walk goes on from the node without a test: one field follows and no bitmap ends.
template <int KeyBits>
constexpr bool GoesOnAlone(int tree, FieldBits prefix, int last) {
  const NextFields next = NextFieldsAfter<KeyBits>(tree, prefix, last);
  return next.Count == 1 && !next.CanEnd;
}

}  // namespace msgframe
