/*
 * Finds where back-to-back messages start by measuring each in turn, without decoding. One Split
 * carries the walk's state across batches, so each batch resumes at Split.End; after a fault, End
 * and Count tell SplitFault which message to report. Empty data gives an empty Split without a
 * fault.
 */
#include "splitting.h"

#include <cstring>

#include "errors.h"
#include "long_calls.h"
#include "shared/quiet_readings.h"
#include "shared/reading.h"

namespace msgframe::python {

using namespace shared;

namespace {

// Long calls (long_calls.h): a split takes this many messages, or at least kBatchBytes of them, a
// batch.
constexpr size_t kBatchWalked = 262144;
constexpr size_t kBatchBytes = size_t{64} << 20;

}  // namespace

Split SplitMessages(std::string_view data, const SplitRule &rule) {
  Split split;
  IgnoreFields ignore;
  const auto *bytes = reinterpret_cast<const unsigned char *>(data.data());
  int64_t countdown = 0;
  Interruptibly([&] {
    const size_t until = split.End + kBatchBytes;
    for (size_t walked = 0; split.End < data.size(); ++walked) {
      // Tested between messages, so a batch may pass its byte bound by part of one message but
      // never cuts one.
      if (walked == kBatchWalked || split.End >= until) return true;
      int64_t length;
      if (rule.Strict) {
        const QuietScan scan = ScanMessage(data.substr(split.End));
        length = scan.Length;
        split.Quiet = length >= 0 && scan.First.has_value();
      } else {
        length = MeasureMessage(bytes + split.End, data.size() - split.End, ignore);
      }
      if (length < 0 || split.Quiet) {
        split.Faulted = true;
        return false;
      }
      // With Every at 3, countdown stands at 0, 2, 1, 0 before successive messages, so messages 0,
      // 3 and 6 are kept.
      if (countdown == 0) {
        if (split.Offsets.size() < rule.Most)
          split.Offsets.push_back(static_cast<int64_t>(split.End));
        countdown = rule.Every;
      }
      --countdown;
      split.End += static_cast<size_t>(length);
      ++split.Count;
    }
    return false;
  });
  return split;
}

py::object SplitFault(std::string_view data, const Split &split) {
  const std::string_view message = data.substr(split.End);
  return split.Quiet ? QuietFault(message, split.End, split.Count)
                     : DecodeFault(message, split.End, split.Count);
}

py::array_t<int64_t> OffsetArray(const std::vector<int64_t> &offsets) {
  py::array_t<int64_t> array(static_cast<py::ssize_t>(offsets.size()));
  // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
  if (!offsets.empty())
    std::memcpy(array.mutable_data(), offsets.data(), offsets.size() * sizeof(int64_t));
  return array;
}

}  // namespace msgframe::python
