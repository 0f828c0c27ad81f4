// Dicts as records: each member's value stored into its slot through the shared layer's value
// rules, in the record pack then checks and packs.
#pragma once

#include <pybind11/pybind11.h>

#include <bit>
#include <cstddef>
#include <cstring>
#include <optional>

#include "msgframe.h"
#include "objects.h"
#include "shared/check.h"
#include "shared/fields.h"
#include "shared/units.h"

namespace msgframe::python {

namespace py = pybind11;

using shared::MemberSet;

struct FilledRecord {
  MsgRecord Record;
  MemberSet Named = 0;  // the fields the mapping names, and the slots stores were made to
  // With amounts="units", the amounts the mapping names, as whole units (their slots stay zero).
  shared::UnitValues Units;
  FieldBits UnitsGiven = 0;
};

// The record pack fills, kept zero-filled between calls: a call clears only the slots it wrote,
// where zero-filling all 5920 bytes takes about a tenth of packing a small record. A call that
// finds it in use (a record whose keys(), __getitem__ or values pack, or another thread packing
// while such Python code runs) fills a zero-filled record of its own. The GIL is held from the
// test to the end of the call.
class PackScratch {
 public:
  PackScratch() {
    if (!inUse_) {
      inUse_ = true;
      filled_ = &shared_;
    } else {
      filled_ = &own_.emplace();
      std::memset(&filled_->Record, 0, sizeof filled_->Record);
    }
  }
  ~PackScratch() {
    if (filled_ != &shared_) return;
    shared::ForEachMember(shared_.Named, [&](int field) {
      ZeroFill(reinterpret_cast<char *>(&shared_.Record) + SlotLayouts[field].Offset,
               SlotLayouts[field].Size);
    });
    shared_.Named = 0;
    shared_.UnitsGiven = 0;
    inUse_ = false;
  }
  PackScratch(const PackScratch &) = delete;
  PackScratch &operator=(const PackScratch &) = delete;

  FilledRecord &Filled() { return *filled_; }

 private:
  // Most slots are a few bytes: two overlapping words of zeros, or a call beyond 16 bytes.
  static void ZeroFill(char *bytes, size_t count) {
    if (count > 16) return static_cast<void>(std::memset(bytes, 0, count));
    if (count >= 8) {
      StoreWord(bytes, 0);
      StoreWord(bytes + count - 8, 0);
    } else {
      for (size_t at = 0; at < count; ++at)
        bytes[at] = 0;
    }
  }

  static inline FilledRecord shared_{};
  static inline bool inUse_ = false;
  FilledRecord *filled_;
  std::optional<FilledRecord> own_;
};

// The members of a record stored into filled, zero-filled and naming none; a PackError names the
// first one refused. A record is a dict, or any object with keys() and __getitem__ (a Mapping, a
// pandas row), read through those two. With units, an amount is an integer of whole units (into
// filled.Units), never a float.
void FillRecord(py::handle record, FilledRecord &filled, bool units = false);

}  // namespace msgframe::python
