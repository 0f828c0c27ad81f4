/*
 * Collects the faults and quiet readings of a walk as parallel columns and hands them out as NumPy
 * arrays. AddReading and AddFault each push one value to all eight columns, so a row number
 * indexes every one of them. A fault also adds to faultRows_ and errors_, which run in step with
 * each other. FaultError keeps no state and picks the error for one fault from its kind and the
 * framing.
 */
#include "walk_records.h"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "errors.h"
#include "msgframe.h"

namespace msgframe::python {

using namespace shared;

namespace {

// Numbers 0 and 1 are the walk's own kinds, so a reading's Kind is shifted by 2: Kind 1 becomes 3,
// "lenient_prefix".
constexpr int8_t kFirstReadingKind = 2;

template <class T>
py::array_t<T> ArrayOf(const std::vector<T> &values) {
  py::array_t<T> array(static_cast<py::ssize_t>(values.size()));
  // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
  if (!values.empty()) std::memcpy(array.mutable_data(), values.data(), values.size() * sizeof(T));
  return array;
}

// Searches the names from kFirstReadingKind on; a name not found there gives 0, the number of
// "malformed".
int8_t KindNumber(const py::object &reading) {
  const std::string name = py::str(reading);
  for (int8_t kind = kFirstReadingKind; kind < static_cast<int8_t>(std::size(kFaultKindNames));
       ++kind)
    if (name == kFaultKindNames[kind]) return kind;
  return 0;
}

}  // namespace

void WalkRecords::AddReading(uint64_t row, const UnitPlace &place, const QuietReading &reading) {
  offset_.push_back(static_cast<int64_t>(place.Start));
  message_.push_back(static_cast<int64_t>(row));
  field_.push_back(static_cast<int16_t>(reading.Field));
  faultOffset_.push_back(static_cast<int64_t>(place.Message + reading.Offset));
  kind_.push_back(static_cast<int8_t>(kFirstReadingKind + static_cast<int>(reading.Kind)));
  kept_.push_back(true);
  resumed_.push_back(-1);
  dropped_.push_back(0);
}

void WalkRecords::AddFault(const FaultAt &fault, const py::object &error) {
  // Taken before offset_ grows, so its size is still the number of the row being added.
  faultRows_.push_back(offset_.size());
  errors_.push_back(error);
  offset_.push_back(static_cast<int64_t>(fault.RowsStop));
  message_.push_back(static_cast<int64_t>(fault.RowsBefore));
  const py::object field = error.attr("field"), at = error.attr("offset");
  field_.push_back(field.is_none() ? int16_t{-1} : field.cast<int16_t>());
  faultOffset_.push_back(at.is_none() ? static_cast<int64_t>(fault.Place.Start)
                                      : at.cast<int64_t>());
  switch (fault.Kind) {
    case FaultKind::Malformed:
      kind_.push_back(0);
      break;
    case FaultKind::Frame:
      kind_.push_back(1);
      break;
    default:
      kind_.push_back(KindNumber(error.attr("reading")));
      break;
  }
  kept_.push_back(false);
  resumed_.push_back(-1);
  dropped_.push_back(static_cast<int64_t>(fault.Dropped));
}

void WalkRecords::Resumed(int64_t at) {
  // Overwrites the -1 of the latest fault's row, even if readings were added since; before any
  // fault it does nothing.
  if (!faultRows_.empty()) resumed_[faultRows_.back()] = at;
}

py::dict WalkRecords::Table() const {
  py::dict table;
  table["offset"] = ArrayOf(offset_);
  table["message"] = ArrayOf(message_);
  table["field"] = ArrayOf(field_);
  table["fault_offset"] = ArrayOf(faultOffset_);
  table["kind"] = ArrayOf(kind_);
  py::array_t<bool> kept(static_cast<py::ssize_t>(kept_.size()));
  // std::vector<bool> has no contiguous bools to memcpy, so ArrayOf cannot serve here.
  std::copy(kept_.begin(), kept_.end(), kept.mutable_data());
  table["kept"] = kept;
  table["resumed"] = ArrayOf(resumed_);
  table["dropped"] = ArrayOf(dropped_);
  py::list errors;
  size_t fault = 0;
  // faultRows_ ascends, so one cursor pairs each fault's row with its error.
  for (size_t row = 0; row < offset_.size(); ++row)
    if (fault < faultRows_.size() && faultRows_[fault] == row)
      errors.append(errors_[fault++]);
    else
      errors.append(py::none());
  table["error"] = errors;
  return table;
}

py::object FaultError(const FaultAt &fault, std::string_view unit, const ReadRules &rules) {
  const size_t start = fault.Place.Start, index = fault.RowsBefore;
  const bool framed = rules.Frame != Framing::None;
  // Without framing the message is the unit's start, cut at MSGFRAME_MAX_MESSAGE; substr takes
  // less when the unit is shorter.
  const std::string_view message =
      framed ? ViewFrame(rules.Frame, unit).Message : unit.substr(0, MSGFRAME_MAX_MESSAGE);
  switch (fault.Kind) {
    case FaultKind::Malformed:
      return framed ? FrameFaultError(rules.Frame, unit, start, index)
                    : DecodeFault(message, start, index);
    case FaultKind::Frame:
      return FrameFaultError(rules.Frame, unit, start, index);
    case FaultKind::Quiet:
      return QuietFault(message, fault.Place.Message, index);
    case FaultKind::Units:
      break;
  }
  return UnitsFault(message, fault.Place.Message, index);
}

}  // namespace msgframe::python
