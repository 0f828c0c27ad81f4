#include "frame_columns.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <stdexcept>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "shared/slot_values.h"

namespace msgframe::python {

using shared::FieldClass;

// ------------------------------------------------------------------------------------------------
// Cells

namespace {

size_t PageBytes() {
  static const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

void *Map(size_t bytes) {
  void *data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (data == MAP_FAILED) throw std::bad_alloc();
  return data;
}

// The pages Cells keep for new ones (see there): at most kKeptBytes. A kept mapping goes to cells
// that need between half of it and all of it, and holds old cells, which the columns overwrite
// before they are read.
constexpr size_t kKeptBytes = size_t{128} << 20;

class KeptPages {
 public:
  static KeptPages &Instance() {
    static auto *kept = new KeptPages;  // never destroyed: arrays may go after the module
    return *kept;
  }

  // Picks the smallest mapping that fits without being more than about twice the need: for 100
  // pages, with 120, 180 and 250 kept, it takes the 120, and 250 alone would be refused. The
  // caller owns what it gets; null Data means that nothing fitted.
  Cells::Mapping Take(size_t bytes) {
    const std::lock_guard<std::mutex> lock(mutex_);
    auto best = kept_.end();
    for (auto at = kept_.begin(); at != kept_.end(); ++at)
      if (at->Bytes >= bytes && at->Bytes / 2 <= bytes &&
          (best == kept_.end() || at->Bytes < best->Bytes))
        best = at;
    if (best == kept_.end()) return {};
    const Cells::Mapping taken = *best;
    kept_.erase(best);
    total_ -= taken.Bytes;
    return taken;
  }

  void Give(const Cells::Mapping &mapping) {
    {
      // The lock ends with this block, so other threads do not wait for the munmap below.
      const std::lock_guard<std::mutex> lock(mutex_);
      if (total_ + mapping.Bytes <= kKeptBytes) {
        kept_.push_back(mapping);
        total_ += mapping.Bytes;
        return;
      }
    }
    munmap(mapping.Data, mapping.Bytes);
  }

 private:
  std::mutex mutex_;
  std::vector<Cells::Mapping> kept_;
  size_t total_ = 0;
};

}  // namespace

namespace {

// Returns pages straight to the system, where Cells::Unmap offers them to KeptPages first.
void Drop(const Cells::Mapping &mapping) {
  if (mapping.Data != nullptr) munmap(mapping.Data, mapping.Bytes);
}

}  // namespace

Cells::Cells(Cells &&other) noexcept
    : mapping_(other.mapping_), size_(other.size_), room_(other.room_) {
  // The source keeps its cell size but has no pages and no room, so its destructor gives nothing
  // back and a later Reserve starts afresh.
  other.mapping_ = {};
  other.room_ = 0;
}

Cells &Cells::operator=(Cells &&other) noexcept {
  // Without this test, assigning an object to itself would unmap the pages it goes on using.
  if (this != &other) {
    Drop(mapping_);
    mapping_ = other.mapping_;
    size_ = other.size_;
    room_ = other.room_;
    other.mapping_ = {};
    other.room_ = 0;
  }
  return *this;
}

Cells::~Cells() {
  Unmap(mapping_);
}

void Cells::Unmap(const Mapping &mapping) {
  if (mapping.Data != nullptr) KeptPages::Instance().Give(mapping);
}

// Makes room for at least count cells and keeps the old ones. Growth at least doubles the room, so
// adding rows one by one stays cheap. The cells may move, so pointers taken before the call must
// not be used after it.
void Cells::Reserve(size_t count) {
  if (count <= room_) return;
  const size_t page = PageBytes();
  const size_t wanted = std::max(count, 2 * room_);
  // Keeps the multiplication and rounding below from wrapping round to a small size.
  if (wanted > std::numeric_limits<size_t>::max() / size_ - page) throw std::bad_alloc();
  // Rounds up to whole pages: with pages of 4096 bytes, 1000 cells of 8 bytes need 8000 and get
  // 8192.
  const size_t bytes = (wanted * size_ + page - 1) / page * page;
  if (const Mapping kept = KeptPages::Instance().Take(bytes); kept.Data != nullptr) {
    // pages already in memory: copying the cells costs less than faulting in fresh ones
    if (mapping_.Data != nullptr) std::memcpy(kept.Data, mapping_.Data, mapping_.Bytes);
    Drop(mapping_);
    mapping_ = kept;
  } else if (mapping_.Data == nullptr) {
    mapping_ = {Map(bytes), bytes};
  } else {
#ifdef MREMAP_MAYMOVE
    void *moved = mremap(mapping_.Data, mapping_.Bytes, bytes, MREMAP_MAYMOVE);
    // A failed mremap leaves the old mapping in place, and mapping_ still holds it, so no cell is
    // lost when this throws.
    if (moved == MAP_FAILED) throw std::bad_alloc();
#else
    void *moved = Map(bytes);
    std::memcpy(moved, mapping_.Data, mapping_.Bytes);
    munmap(mapping_.Data, mapping_.Bytes);
#endif
    mapping_ = {moved, bytes};
  }
  // Counted from the mapping itself, since rounding or a kept mapping can give more than was asked
  // for.
  room_ = mapping_.Bytes / size_;
}

// The caller owns the mapping from here on; the destructor will find none to give back.
Cells::Mapping Cells::Release() {
  const Mapping mapping = mapping_;
  mapping_ = {};
  room_ = 0;
  return mapping;
}

// ------------------------------------------------------------------------------------------------
// Dictionary

namespace {

// Values are copied into chunks that double from the first size to the last (or of their own,
// when longer).
constexpr size_t kFirstChunkBytes = size_t{4} << 10, kLastChunkBytes = size_t{256} << 10;

}  // namespace

Dictionary::Dictionary() : table_(64, Entry{0, -1}), mask_(63) {}

int32_t Dictionary::CodeOf(std::string_view bytes) {
  const uint64_t hash = XXH3_64bits(bytes.data(), bytes.size());
  const auto tag = static_cast<uint32_t>(hash >> 32);
  for (size_t slot = hash & mask_;; slot = (slot + 1) & mask_) {
    const Entry &entry = table_[slot];
    if (entry.Code < 0) return Insert(bytes, hash);
    if (entry.Tag == tag && values_[static_cast<size_t>(entry.Code)] == bytes) return entry.Code;
  }
}

int32_t Dictionary::Insert(std::string_view bytes, uint64_t hash) {
  // Sizes fit 32 bits: a value is one field's, at most 999 bytes.
  if (values_.size() >= static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    throw std::length_error("more than 2147483647 distinct values in one column");
  const auto code = static_cast<int32_t>(values_.size());
  values_.push_back(Keep(bytes));
  hashes_.push_back(hash);
  if (2 * values_.size() > table_.size()) {
    table_.assign(2 * table_.size(), Entry{0, -1});
    mask_ = table_.size() - 1;
    for (size_t known = 0; known < values_.size(); ++known)
      Place(hashes_[known], static_cast<int32_t>(known));
  } else {
    Place(hash, code);
  }
  return code;
}

void Dictionary::Place(uint64_t hash, int32_t code) {
  size_t slot = hash & mask_;
  while (table_[slot].Code >= 0)
    slot = (slot + 1) & mask_;
  table_[slot] = {static_cast<uint32_t>(hash >> 32), code};
}

std::string_view Dictionary::Keep(std::string_view bytes) {
  if (bytes.empty()) return {};
  if (room_ - used_ < bytes.size()) {
    const size_t next = chunks_.empty() ? kFirstChunkBytes : std::min(2 * room_, kLastChunkBytes);
    room_ = std::max(next, bytes.size());
    // Keep runs before the value joins values_, so the size is that value's code. ReleaseBelow
    // relies on this FirstCode.
    chunks_.push_back({std::unique_ptr<char[]>(new char[room_]), values_.size()});
    used_ = 0;
  }
  char *kept = chunks_.back().Bytes.get() + used_;
  std::memcpy(kept, bytes.data(), bytes.size());
  used_ += bytes.size();
  return {kept, bytes.size()};
}

void Dictionary::DropLookup() {
  std::vector<Entry>().swap(table_);
  std::vector<uint64_t>().swap(hashes_);
}

// Frees the chunks whose values all have codes below code. With chunks starting at codes 0, 300
// and 700, a code of 500 frees the first alone, since the second still holds 500 to 699. Views
// into a freed chunk dangle. released_ remembers the progress, so repeated calls with rising codes
// do not start over.
void Dictionary::ReleaseBelow(size_t code) {
  for (; released_ < chunks_.size(); ++released_) {
    const size_t next = released_ + 1;
    if ((next < chunks_.size() ? chunks_[next].FirstCode : values_.size()) > code) break;
    chunks_[released_].Bytes.reset();
  }
}

// ------------------------------------------------------------------------------------------------
// Codes and columns

void Codes::Widen(size_t distinct, size_t rows) {
  // With 32766 distinct values the highest code is 32765, which fits int16_t beside the -1 for
  // missing; from 32767 values on, codes take 4 bytes.
  const size_t width = distinct < 32767 ? 2 : 4;
  Cells wider(width);
  wider.Reserve(std::max(rows + 1, cells_.Room()));
  Typed([&](const auto *codes) {
    if (width == 2)
      std::copy_n(codes, rows, wider.As<int16_t>());
    else
      std::copy_n(codes, rows, wider.As<int32_t>());
  });
  cells_ = std::move(wider);
  limit_ = width == 2 ? 32767 : std::numeric_limits<size_t>::max();
}

void Column::Reserve(size_t rows) {
  switch (Class) {
    case FieldClass::Integer:
      Values.Reserve(rows);
      Missing.Reserve(rows);
      break;
    case FieldClass::Amount:
      Values.Reserve(rows);
      if (Units) Missing.Reserve(rows);
      break;
    default:
      TextCodes.Storage().Reserve(rows);
      break;
  }
}

void Column::FillMissing(size_t end) {
  const size_t count = end - Filled;
  switch (Class) {
    case FieldClass::Integer:
      std::fill_n(Values.As<int32_t>() + Filled, count, 0);
      std::memset(Missing.As<char>() + Filled, 1, count);
      break;
    case FieldClass::Amount:
      if (Units) {
        std::fill_n(Values.As<int64_t>() + Filled, count, 0);
        std::memset(Missing.As<char>() + Filled, 1, count);
      } else {
        std::fill_n(Values.As<double>() + Filled, count, std::nan(""));
      }
      break;
    default:
      TextCodes.Typed([&](auto *codes) { std::fill_n(codes + Filled, count, -1); });
      break;
  }
  Filled = end;
}

// ------------------------------------------------------------------------------------------------
// ColumnDecoder

ColumnDecoder::ColumnDecoder(const std::vector<int> &fields, bool everyAnnounced, size_t limit,
                             const ColumnRules &rules)
    : limit_(limit),
      growing_(everyAnnounced),
      rules_(rules),
      offsets_(sizeof(int64_t)),
      byField_(kSlotCount) {
  if (everyAnnounced) {
    Make(0);
    Make(1);
  }
  for (int field : fields)
    if (byField_[static_cast<size_t>(field)] == nullptr) Make(field);
}

Column &ColumnDecoder::Make(int field) {
  auto column = std::make_unique<Column>();
  column->Field = field;
  column->Class = shared::ClassOf(field);
  switch (column->Class) {
    case FieldClass::Integer:
      column->Values = Cells(sizeof(int32_t));
      column->Missing = Cells(1);
      break;
    case FieldClass::Amount:
      column->Units = rules_.Units;
      column->Values = Cells(rules_.Units ? sizeof(int64_t) : sizeof(double));
      if (rules_.Units) column->Missing = Cells(1);
      break;
    default:
      break;
  }
  column->Reserve(room_);
  if (field > 0) wanted_ |= FieldBit(field);
  byField_[static_cast<size_t>(field)] = column.get();
  columns_.push_back(std::move(column));
  return *columns_.back();
}

// Room for twice the rows (at first 1024), up to the limit; a limit that is known (as a
// partition's is) at once, so that the columns take pages kept from the last ones whole.
void ColumnDecoder::Grow() {
  room_ = limit_ != kNoLimit ? limit_ : std::max<size_t>(1024, 2 * room_);
  offsets_.Reserve(room_);
  for (const auto &column : columns_)
    column->Reserve(room_);
}

namespace {

// The fixed texts, whose space fill strip= removes: the message type travels as it is, unfilled.
constexpr FieldBits kFilledTexts =
    FieldsWhere([](const FieldSpec &spec) {
      return ClassOf(spec) == FieldClass::Text && spec.LenDigits == 0;
    }) &
    kSlottedFields;

std::string_view WithoutFill(std::string_view text) {
  size_t end = text.size();
  while (end > 0 && text[end - 1] == ' ')
    --end;
  return text.substr(0, end);
}

}  // namespace

// The member as unpack gives it, into row rows_ of its column.
void ColumnDecoder::Put(Column &column) {
  column.MarkMissing(rows_);
  const int field = column.Field;
  const shared::SlotValue value = shared::ReadSlot(record_, field);
  switch (column.Class) {
    case FieldClass::Integer:
      column.Values.As<int32_t>()[rows_] = value.Integer;
      column.Missing.As<char>()[rows_] = 0;
      break;
    case FieldClass::Amount:
      if (column.Units) {
        column.Values.As<int64_t>()[rows_] = units_.Values[static_cast<size_t>(field)];
        column.Missing.As<char>()[rows_] = 0;
      } else {
        column.Values.As<double>()[rows_] = value.Amount;
      }
      break;
    default: {
      const bool stripped = rules_.Strip && field > 0 && (kFilledTexts & FieldBit(field)) != 0;
      const std::string_view bytes = stripped ? WithoutFill(value.Bytes) : value.Bytes;
      const int32_t code = column.Texts.CodeOf(bytes);  // before Size(), which it may grow
      column.TextCodes.Put(rows_, code, column.Texts.Size());
      break;
    }
  }
  column.Filled = rows_ + 1;
}

int32_t ColumnDecoder::AddMessage(std::string_view bytes, int64_t offset, bool exact) {
  if (rows_ >= limit_) return -1;
  const std::string_view message = bytes.substr(0, MSGFRAME_MAX_MESSAGE);
  const int32_t length =
      rules_.Units ? shared::UnpackUnits(message, record_, units_)
                   : UnPackN(message.data(), static_cast<int32_t>(message.size()), &record_);
  if (length < 0 || (exact && static_cast<size_t>(length) != bytes.size())) return -1;
  if (rules_.Units && units_.Refused != 0) return -1;
  AddDecoded(message, offset);
  return length;
}

void ColumnDecoder::AddDecoded(std::string_view message, int64_t offset) {
  if (rows_ == room_) Grow();
  const FieldBits announced = shared::MessageBitmap(message) & kSlottedFields;
  if (growing_ && (announced & ~wanted_) != 0)
    shared::ForEachField(announced & ~wanted_, [&](int field) { Make(field); });
  offsets_.As<int64_t>()[rows_] = offset;
  if (Column *type = byField_[0]) Put(*type);
  shared::ForEachField(announced & wanted_,
                       [&](int field) { Put(*byField_[static_cast<size_t>(field)]); });
  ++rows_;
}

ColumnDecoder::Stop ColumnDecoder::Add(std::string_view data, int64_t base, size_t most) {
  const size_t header = shared::HeaderSize(rules_.Frame);
  size_t at = 0;
  for (size_t added = 0; at < data.size() && rows_ < limit_ && added < most; ++added) {
    const int64_t offset = base + static_cast<int64_t>(at);
    if (header == 0) {
      const int32_t length = AddMessage(data.substr(at), offset, false);
      if (length < 0) return {at, true};
      at += static_cast<size_t>(length);
      continue;
    }
    const shared::FrameView frame = shared::ViewFrame(rules_.Frame, data.substr(at));
    if (frame.Status != shared::FrameView::State::Whole ||
        AddMessage(frame.Message, offset, true) < 0)
      return {at, true};
    at += frame.Size();
  }
  return {at, false};
}

std::vector<Column *> ColumnDecoder::Complete() {
  std::vector<Column *> ordered;
  for (const auto &column : columns_) {
    column->MarkMissing(rows_);
    ordered.push_back(column.get());
  }
  // Growing columns were made in the order messages announced them, so they are sorted by field;
  // otherwise they keep the order in which the fields were asked for.
  if (growing_)
    std::sort(ordered.begin(), ordered.end(),
              [](const Column *a, const Column *b) { return a->Field < b->Field; });
  return ordered;
}

namespace {

// A value's place in byte order: its first 16 bytes as two big-endian words (zero past its end),
// which order most values alone, and its code.
struct OrderKey {
  uint64_t High, Low;
  int32_t Code;
};

uint64_t BigEndianWord(const char *bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return __builtin_bswap64(word);
}

// Orders keys by their first word, a byte at a time from the last (a radix sort, stable): the
// categories of a column of distinct values are many, and sorting them by comparisons would cost
// more than decoding the column.
void SortByHigh(std::vector<OrderKey> &keys) {
  if (keys.size() < 256) {
    std::stable_sort(keys.begin(), keys.end(),
                     [](const OrderKey &a, const OrderKey &b) { return a.High < b.High; });
    return;
  }
  std::vector<OrderKey> other(keys.size());
  for (int shift = 0; shift < 64; shift += 8) {
    std::array<size_t, 257> starts{};
    for (const OrderKey &key : keys)
      ++starts[(key.High >> shift & 0xFF) + 1];
    if (starts[(keys.front().High >> shift & 0xFF) + 1] == keys.size()) continue;  // one byte
    for (size_t byte = 1; byte < starts.size(); ++byte)
      starts[byte] += starts[byte - 1];
    for (const OrderKey &key : keys)
      other[starts[key.High >> shift & 0xFF]++] = key;
    keys.swap(other);
  }
}

}  // namespace

std::vector<int32_t> NumberInByteOrder(Column &column, size_t rows) {
  const Dictionary &texts = column.Texts;
  std::vector<OrderKey> keys(texts.Size());
  for (size_t code = 0; code < keys.size(); ++code) {
    const std::string_view value = texts.Value(code);
    char head[16] = {};
    std::memcpy(head, value.data(), std::min<size_t>(value.size(), sizeof head));
    keys[code] = {BigEndianWord(head), BigEndianWord(head + 8), static_cast<int32_t>(code)};
  }
  // Heads compare as the bytes do, a shorter value's zeros below any byte of a longer one's
  // but zero; equal heads (a long common start, or a NUL a raw value holds) compare whole.
  // string_view compares its chars as unsigned: byte order.
  const auto before = [&](const OrderKey &a, const OrderKey &b) {
    if (a.High != b.High) return a.High < b.High;
    if (a.Low != b.Low) return a.Low < b.Low;
    return texts.Value(static_cast<size_t>(a.Code)) < texts.Value(static_cast<size_t>(b.Code));
  };
  SortByHigh(keys);
  for (size_t first = 0; first < keys.size();) {  // runs of one first word, in full order
    size_t last = first + 1;
    while (last < keys.size() && keys[last].High == keys[first].High)
      ++last;
    if (last - first > 1) std::sort(keys.begin() + first, keys.begin() + last, before);
    first = last;
  }
  // renumbered[code + 1] is code's new number, renumbered[0] the missing's -1: no branch a row
  std::vector<int32_t> renumbered(keys.size() + 1, -1);
  for (size_t at = 0; at < keys.size(); ++at)
    renumbered[static_cast<size_t>(keys[at].Code) + 1] = static_cast<int32_t>(at);
  column.TextCodes.Typed([&](auto *codes) {
    using Code = std::remove_pointer_t<decltype(codes)>;
    for (size_t row = 0; row < rows; ++row)
      codes[row] = static_cast<Code>(renumbered[static_cast<size_t>(codes[row] + 1)]);
  });
  renumbered.erase(renumbered.begin());
  return renumbered;
}

}  // namespace msgframe::python
