/*
 * Converts between packed messages and NumPy arrays of fixed-size records. Unpacking first walks
 * the bytes to find where each message starts, refuses on the limit or a fault, and only then
 * allocates the records and decodes into them. Packing goes record by record into one growing
 * buffer, noting each start. Both loops run in batches without the GIL, so their position lives
 * outside the batch function, and a refused record is raised once the loop has ended.
 */
#include "record_arrays.h"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "arguments.h"
#include "errors.h"
#include "long_calls.h"
#include "mapped_records.h"
#include "objects.h"
#include "shared/bytes.h"
#include "shared/check.h"
#include "shared/framings.h"
#include "shared/units.h"
#include "splitting.h"

namespace msgframe::python {

using namespace shared;

namespace {

// Decodes the messages at offsets into zero-filled records, in batches without the GIL.
void DecodeAll(std::string_view data, const std::vector<int64_t> &offsets, RecordArray &records) {
  auto *rec = static_cast<MsgRecord *>(records.Array.mutable_data());
  const bool zeroed = records.Zeroed;
  size_t i = 0;
  Interruptibly([&] {
    for (const size_t until = std::min(offsets.size(), i + kBatchMessages); i < until; ++i) {
      const auto start = static_cast<size_t>(offsets[i]);
      // A message ends where the next one starts, and the last at the end of data, so offsets must
      // hold every message. For 100 bytes with offsets 0 and 40, the lengths are 40 and 60.
      const size_t end = i + 1 < offsets.size() ? static_cast<size_t>(offsets[i + 1]) : data.size();
      // Any slot that decoding does not write would otherwise show what the memory held before.
      if (!zeroed) std::memset(&rec[i], 0, sizeof rec[i]);
      UnPackN(data.data() + start, static_cast<int32_t>(end - start), &rec[i]);
    }
    return i < offsets.size();
  });
}

std::string MiB(size_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1 << 20));
  return text;
}

// unpack_array's bound: limit bytes of records, checked before they are allocated.
[[noreturn]] void RaiseAboveLimit(std::string_view data, const Split &split, size_t limit) {
  const size_t size = split.Count * sizeof(MsgRecord);
  const std::string count = std::to_string(split.Count) + " messages";
  const std::string which = split.Faulted ? "the first " + count + " of data (before a fault)"
                                          : "the " + count + " of data";
  Raise("Error",
        py::make_tuple(
            "unpack_array: " + which + " take " + std::to_string(size) + " bytes as records (" +
            MiB(size) + ", 5920 bytes each, from " + ByteCount(data.size()) +
            "), more than limit=" + std::to_string(limit) + " (" + MiB(limit) +
            "): pass a larger limit, or decode the data in slices: index(data, every=N) gives "
            "the offset of every N-th message, and unpack_array(data[a:b]) decodes the messages "
            "between two of them"));
}

struct PackedArray {
  std::vector<char> Messages;
  std::vector<int64_t> Offsets;
  // Bytes of Messages filled so far; its size is the room, and what lies past Used is spare.
  size_t Used = 0;
  bool Failed = false;  // record Offsets.size() is refused
  Refusal Refused;
};

// How pack_array packs: the check, whether the amount slots hold int64 whole units, and the
// header before each message.
struct ArrayPacking {
  CheckLevel Level;
  bool Units;
  Framing Frame;
};

// Packs count records, stride bytes apart from first, back to back, in batches without the GIL.
// In a record array every slot exists: a member counts as given when its slot holds a byte
// other than zero.
void PackAll(const char *first, py::ssize_t stride, size_t count, const ArrayPacking &packing,
             PackedArray &packed) {
  packed.Offsets.reserve(count);
  const size_t header = HeaderSize(packing.Frame);
  const size_t most = header + MSGFRAME_MAX_PACKED;
  size_t i = 0;
  Interruptibly([&] {
    for (const size_t until = std::min(count, i + kBatchMessages); i < until; ++i) {
      // The index is made signed before multiplying, so a negative stride steps backwards from
      // first.
      const char *slot = first + static_cast<py::ssize_t>(i) * stride;
      MsgRecord aligned;
      const MsgRecord *rec = reinterpret_cast<const MsgRecord *>(slot);
      // A stride need not keep records aligned, and reading a MsgRecord through a misaligned
      // pointer is undefined, so such a record is copied first.
      if (reinterpret_cast<uintptr_t>(slot) % alignof(MsgRecord) != 0) {
        std::memcpy(&aligned, slot, sizeof aligned);
        rec = &aligned;
      }
      // Makes room for the largest message and its header before packing, as the length is not
      // known yet. The first record makes the buffer most bytes long; the next finds less than
      // that free and doubles it. Growing can move the buffer, so out is taken afterwards.
      if (packed.Messages.size() - packed.Used < most)
        packed.Messages.resize(std::max(2 * packed.Messages.size(), packed.Used + most));
      const MemberSet named = packing.Level == CheckLevel::None ? 0 : FilledUncarriedSlots(*rec);
      char *out = packed.Messages.data() + packed.Used;
      int32_t length;
      if (packing.Units) {
        UnitValues units{};
        ForEachField(kAmountFields, [&](int field) {
          std::memcpy(&units[static_cast<size_t>(field)],
                      reinterpret_cast<const char *>(rec) + SlotLayouts[field].Offset,
                      sizeof(int64_t));
        });
        length = PackUnits(*rec, named, units, kAmountFields, packing.Level, out + header,
                           &packed.Refused);
      } else {
        length = PackChecked(*rec, named, packing.Level, out + header, &packed.Refused);
      }
      if (length < 0) {
        packed.Failed = true;
        return false;
      }
      // The header needs the message's length, so it is written last, into the gap left before the
      // message.
      WriteHeader(packing.Frame, static_cast<size_t>(length), out);
      packed.Offsets.push_back(static_cast<int64_t>(packed.Used));
      packed.Used += header + static_cast<size_t>(length);
    }
    return i < count;
  });
}

}  // namespace

py::tuple UnpackArray(py::handle data, py::handle dtype, py::handle strict, py::handle limit) {
  const py::dtype type = RecordDtype(dtype);
  const bool refuseQuiet = FlagArgument(strict, "strict");
  const int64_t most = IntegerArgument(limit, "limit");
  // Refused before the cast to size_t, which would turn -1 into a huge bound.
  if (most < 0) throw py::value_error("limit must not be negative, not " + std::to_string(most));
  const ByteView view(data);
  const std::string_view bytes = view.Bytes();
  const auto bound = static_cast<size_t>(most);
  // Only as many offsets are kept as records fit in limit, while the count goes on, so the error
  // can give the full size. A limit of 10000 holds one record of 5920 bytes: with two messages,
  // Count is 2, above 1, and the call is refused.
  const Split split = SplitMessages(bytes, {1, refuseQuiet, bound / sizeof(MsgRecord)});
  if (split.Count > bound / sizeof(MsgRecord)) RaiseAboveLimit(bytes, split, bound);
  // Past the limit check no offset was left out, so without a fault Offsets covers data to its
  // end, as DecodeAll needs.
  if (split.Faulted) RaiseError(SplitFault(bytes, split));
  RecordArray records = AllocateRecords(split.Offsets.size(), type);
  DecodeAll(bytes, split.Offsets, records);
  return py::make_tuple(records.Array, OffsetArray(split.Offsets));
}

py::tuple PackArray(py::handle value, py::handle check, py::handle amounts, py::handle frame) {
  const py::array records = RecordArrayArgument(value, "records");
  const ArrayPacking packing{CheckArgument(check), AmountsArgument(amounts),
                             FramingArgument(frame)};
  PackedArray packed;
  PackAll(static_cast<const char *>(records.data()), records.strides(0),
          static_cast<size_t>(records.shape(0)), packing, packed);
  if (packed.Failed) {
    const size_t index = packed.Offsets.size();
    RaiseRefusal(packed.Refused, "record " + std::to_string(index) + ": ", py::int_(index));
  }
  return py::make_tuple(py::bytes(packed.Messages.data(), packed.Used),
                        OffsetArray(packed.Offsets));
}

}  // namespace msgframe::python
