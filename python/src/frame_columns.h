// Back-to-back messages decoded straight into columns, one row per message and one column per
// member, without Python: each message is read by UnPackN into one record reused from message to
// message, and each member it announces goes from that record, read as unpack reads it, into its
// column. Texts and raw fields become codes into a dictionary of the distinct values met, so that
// the extension makes one Python object per distinct value at the end, not one per row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <type_traits>
#include <vector>

#include "msgframe.h"
#include "shared/fields.h"
#include "shared/framings.h"
#include "shared/units.h"

namespace msgframe::python {

// Cells of one size in pages of their own, which hold no particular value until written. They
// grow where they lie (mremap moves the pages, not their bytes), and are copied only into kept
// pages, which costs less than faulting in fresh ones. Fresh pages past the last cell written are
// never touched, so cells cost the memory of the rows they hold, whatever room they have. The
// pages of cells freed (Unmap, or the destructor) are kept, up to 128 MiB in all, for the next
// cells to take: a Dask worker decodes partition after partition, and the kernel's faulting in
// and zeroing of fresh pages one by one costs more than filling them. Pages that cells outgrow,
// or that replaced cells held, are given back to the kernel at once, so that a call holds no
// stale pages beside its columns. Release hands the pages on.
class Cells {
 public:
  struct Mapping {
    void *Data = nullptr;
    size_t Bytes = 0;
  };

  Cells() = default;
  explicit Cells(size_t size) : size_(size) {}
  Cells(Cells &&other) noexcept;
  Cells &operator=(Cells &&other) noexcept;  // drops the pages these cells held
  Cells(const Cells &) = delete;
  Cells &operator=(const Cells &) = delete;
  ~Cells();

  // Room for at least count cells (twice the room, when that is more).
  void Reserve(size_t count);
  template <class T>
  T *As() const {
    return static_cast<T *>(mapping_.Data);
  }
  size_t Size() const { return size_; }
  size_t Room() const { return room_; }
  // The pages, to be given back by the caller (Unmap); the cells are empty after.
  Mapping Release();
  // Keeps the pages for new cells, or (past the bound) unmaps them.
  static void Unmap(const Mapping &mapping);

 private:
  Mapping mapping_;
  size_t size_ = 0, room_ = 0;
};

// The distinct byte strings of a column, coded 0, 1, 2 ... in the order first met. The bytes are
// copied into chunks of their own, so that the callers' buffers may be reused; the lookup is an
// open-addressed table, at most half full.
class Dictionary {
 public:
  Dictionary();

  int32_t CodeOf(std::string_view bytes);
  size_t Size() const { return values_.size(); }
  std::string_view Value(size_t code) const { return values_[code]; }
  // Frees the lookup; Value keeps answering.
  void DropLookup();
  // Frees the bytes of every value coded below code (Value must not be asked for those again), for
  // callers that walk the values in code order.
  void ReleaseBelow(size_t code);

 private:
  // A value's code beside 32 bits of its hash: eight bytes, so that the table of a column of
  // many distinct values stays small, and a value's bytes are read only when the bits match.
  struct Entry {
    uint32_t Tag;
    int32_t Code;  // -1: empty
  };
  struct Chunk {
    std::unique_ptr<char[]> Bytes;
    size_t FirstCode;  // of the first value it holds
  };
  int32_t Insert(std::string_view bytes, uint64_t hash);
  void Place(uint64_t hash, int32_t code);
  std::string_view Keep(std::string_view bytes);

  std::vector<Entry> table_;
  size_t mask_;
  std::vector<std::string_view> values_;
  std::vector<uint64_t> hashes_;  // by code: a larger table places the values without hashing
  std::vector<Chunk> chunks_;   // in code order
  size_t released_ = 0;         // chunks freed, from the first
  size_t used_ = 0, room_ = 0;  // of the last chunk
};

// The codes of a text or raw column: -1 where the member is not announced. They are int8 while
// fewer than 127 values are known, then int16 below 32767, then int32: the widths pandas keeps a
// Categorical's codes in for as many categories, so that it takes them as they are.
class Codes {
 public:
  Codes() : cells_(1) {}

  // Codes row as code, the dictionary holding distinct values; the rows before row are set.
  void Put(size_t row, int32_t code, size_t distinct) {
    if (distinct >= limit_) Widen(distinct, row);
    Typed([&](auto *codes) {
      codes[row] = static_cast<std::remove_pointer_t<decltype(codes)>>(code);
    });
  }
  // Calls visit with the codes as int8_t *, int16_t * or int32_t *, as wide as they are.
  template <class Visit>
  void Typed(Visit visit) const {
    switch (cells_.Size()) {
      case 1:
        return visit(cells_.As<int8_t>());
      case 2:
        return visit(cells_.As<int16_t>());
      default:
        return visit(cells_.As<int32_t>());
    }
  }
  int Width() const { return static_cast<int>(cells_.Size()); }
  Cells &Storage() { return cells_; }

 private:
  void Widen(size_t distinct, size_t rows);

  Cells cells_;
  size_t limit_ = 127;  // the distinct values that need the next width
};

// How the columns hold what the messages carry.
struct ColumnRules {
  shared::Framing Frame = shared::Framing::None;  // Add's units: frames, or bare messages
  bool Units = false;  // amounts as int64 whole units, as they travel (else float64)
  bool Strip = false;  // fixed texts without the spaces that fill them
};

struct Column {
  int Field = 0;
  shared::FieldClass Class = shared::FieldClass::Text;
  bool Units = false;  // an amount in whole units: int64 values and a Missing mask
  Cells Values;        // int32 for an integer, int64 or double for an amount
  Cells Missing;       // an integer's or a units amount's: 1 where not announced, else 0
  Codes TextCodes;
  Dictionary Texts;
  size_t Filled = 0;  // the rows set, by a value or as missing

  void Reserve(size_t rows);
  // Sets rows Filled to end as missing: NaN, -1, or 1 in Missing (and 0 in Values).
  void MarkMissing(size_t end) {
    if (end > Filled) FillMissing(end);
  }

 private:
  void FillMissing(size_t end);
};

// Decodes messages into columns, a row per message.
class ColumnDecoder {
 public:
  // Columns for fields (0 to 53), in that order; with everyAnnounced, a column for MsgType,
  // GroupCode and every member a message announces, made when the first message announces it.
  // No more than limit rows are added.
  static constexpr size_t kNoLimit = ~size_t{0};
  ColumnDecoder(const std::vector<int> &fields, bool everyAnnounced, size_t limit,
                const ColumnRules &rules);

  // Adds the message at the start of bytes as a row whose index is offset: its length, or -1 when
  // it does not read (the walk that found it found it whole: the data changed since), takes other
  // bytes than all of them when exact, or the limit is reached. Runs without Python.
  int32_t AddMessage(std::string_view bytes, int64_t offset, bool exact);
  // Adds the message as a row whose index is offset, already decoded into Record() (and, with
  // units, Units()) by the walk that read it. Runs without Python.
  void AddDecoded(std::string_view message, int64_t offset);
  MsgRecord *Record() { return &record_; }
  shared::MessageUnits *Units() { return &units_; }

  struct Stop {
    size_t End = 0;        // where in data the units stopped
    bool Faulted = false;  // at a unit that does not read (else at data's end, or at the limit)
  };
  // Appends the back-to-back units of data (messages, or frames by the rules), each indexed by
  // where it starts, counted from base, until its end, a unit at fault, the limit, or most units
  // more. Runs without Python.
  Stop Add(std::string_view data, int64_t base, size_t most = kNoLimit);

  size_t Rows() const { return rows_; }
  Cells &Offsets() { return offsets_; }
  // Every column's rows set (those not announced as missing), in the columns' order: as asked,
  // or (every member announced) in field order.
  std::vector<Column *> Complete();

 private:
  Column &Make(int field);
  void Grow();
  void Put(Column &column);

  size_t limit_, rows_ = 0, room_ = 0;
  bool growing_;
  ColumnRules rules_;
  FieldBits wanted_ = 0;  // the fields past MsgType that have a column
  Cells offsets_;
  std::vector<std::unique_ptr<Column>> columns_;  // in the order made
  std::vector<Column *> byField_;
  MsgRecord record_;
  shared::MessageUnits units_;
};

// Renumbers a text column's codes (rows of them) so that code order is the byte order of the
// values (for UTF-8, the order of code points: Python's order of str); returns the new code of
// each old one. Runs without Python.
std::vector<int32_t> NumberInByteOrder(Column &column, size_t rows);

}  // namespace msgframe::python
