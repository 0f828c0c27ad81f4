#include "unit_walk.h"

#include <algorithm>
#include <utility>

#include "msgframe.h"
#include "shared/reading.h"

namespace msgframe::python {

using namespace shared;

namespace {

struct Unit {
  enum class State : uint8_t { More, Row, Fault };
  State Status = State::Row;
  bool Decoded = false;
  FaultKind Kind = FaultKind::Malformed;
  UnitPlace Place;
  uint32_t Length = 0;  // the message's bytes, for a row
  uint64_t Next = 0;    // where the next unit starts; 0 when no header names it
};

enum class Run : uint8_t { More, No, Yes };

// The bytes one call of Walk searches for a clean run before it returns: a few milliseconds.
constexpr uint64_t kSearchedBytes = uint64_t{1} << 20;

bool Digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return IsDigit(static_cast<unsigned char>(c)); });
}

// Whether a message could read cleanly and strictly from its first bytes alone: a clean message
// has a catalogued pair, so four digits of type, two of group code, and field 1 announced.
bool LooksDefined(std::string_view message) {
  return Digits(message.substr(0, 4)) && (static_cast<unsigned char>(message[4]) & 0x80) != 0 &&
         Digits(message.substr(12, 2));
}

bool RefusedUnderUnits(const std::vector<QuietReading> &quiet) {
  return std::any_of(quiet.begin(), quiet.end(), [](const QuietReading &reading) {
    return (reading.Kind == QuietKind::LenientNumber ||
            reading.Kind == QuietKind::InfiniteAmount) &&
           ClassOf(reading.Field) == FieldClass::Amount;
  });
}

// A record to decode each message into as it is read, and its units.
struct Decoding {
  MsgRecord *Record = nullptr;
  MessageUnits *Units = nullptr;
};

// The unit at byte at of the data (the bytes from base on), by the rules; quiet gets its quiet
// readings when the rules look at them. With decode, the message is decoded into its record in
// the same walk.
Unit ReadUnit(const ReadRules &rules, std::string_view data, uint64_t base, uint64_t at, bool final,
              std::vector<QuietReading> &quiet, const Decoding &decode = {}) {
  const std::string_view rest = data.substr(at - base);
  const size_t header = HeaderSize(rules.Frame);
  Unit unit;
  unit.Place = {at, at + header};
  quiet.clear();
  const bool scanned = rules.Strict || rules.Units || rules.KeepQuiet;
  const auto measure = [&](std::string_view message) -> int64_t {
    if (decode.Record != nullptr) {
      unit.Decoded = true;
      if (scanned) return DecodeScanning(message, *decode.Record, quiet, decode.Units);
      if (decode.Units != nullptr) return UnpackUnits(message, *decode.Record, *decode.Units);
      return UnPackN(message.data(), static_cast<int32_t>(message.size()), decode.Record);
    }
    if (scanned) return ScanReadings(message, quiet);
    IgnoreFields ignore;
    return MeasureMessage(reinterpret_cast<const unsigned char *>(message.data()), message.size(),
                          ignore);
  };
  int64_t length;
  if (rules.Frame == Framing::None) {
    length = measure(rest.substr(0, MSGFRAME_MAX_MESSAGE));
    if (length == MSGFRAME_TRUNCATED && !final && rest.size() < MSGFRAME_MAX_MESSAGE)
      return {Unit::State::More, false, FaultKind::Malformed, {}, 0, 0};
    if (length < 0) {
      unit.Status = Unit::State::Fault;
      return unit;
    }
    unit.Next = at + static_cast<uint64_t>(length);
  } else {
    const FrameView view = ViewFrame(rules.Frame, rest);
    using FrameState = FrameView::State;
    if (!final && (view.Status == FrameState::HeaderCut || view.Status == FrameState::MessageCut))
      return {Unit::State::More, false, FaultKind::Malformed, {}, 0, 0};
    unit.Status = Unit::State::Fault;
    unit.Kind = FaultKind::Frame;
    if (!view.Ends()) unit.Next = at + view.Size();
    if (view.Status != FrameState::Whole) return unit;
    length = measure(view.Message);
    if (length < 0) {
      unit.Kind = FaultKind::Malformed;
      return unit;
    }
    if (static_cast<uint64_t>(length) != view.Announced) return unit;
    unit.Status = Unit::State::Row;
  }
  unit.Length = static_cast<uint32_t>(length);
  if (!quiet.empty() && rules.Strict) {
    unit.Status = Unit::State::Fault;
    unit.Kind = FaultKind::Quiet;
  } else if (rules.Units && RefusedUnderUnits(quiet)) {
    unit.Status = Unit::State::Fault;
    unit.Kind = FaultKind::Units;
  }
  return unit;
}

// Whether a run of kCleanRun units (or fewer, up to the data's end) reads cleanly and strictly
// from byte at on.
Run CleanRunAt(const ReadRules &rules, std::string_view data, uint64_t base, uint64_t at,
               bool final) {
  const uint64_t end = base + data.size();
  const size_t header = HeaderSize(rules.Frame);
  std::vector<QuietReading> quiet;
  ReadRules strictly = rules;
  strictly.Strict = true;
  for (size_t units = 0; units < kCleanRun; ++units) {
    if (at == end) return !final ? Run::More : units > 0 ? Run::Yes : Run::No;
    const std::string_view rest = data.substr(at - base);
    if (rest.size() < header + MSGFRAME_HEADER_SIZE + 2) return final ? Run::No : Run::More;
    if (!LooksDefined(rest.substr(header))) return Run::No;
    const Unit unit = ReadUnit(strictly, data, base, at, final, quiet);
    if (unit.Status == Unit::State::More) return Run::More;
    if (unit.Status == Unit::State::Fault) return Run::No;
    at = unit.Next;
  }
  return Run::Yes;
}

}  // namespace

Walker::Walker(const ReadRules &rules, uint64_t start, uint64_t mostRows)
    : rules_(rules),
      hold_(rules.Errors != OnFault::Raise && rules.Frame == Framing::None ? kLookBack : 0),
      mostRows_(mostRows),
      at_(start) {}

uint64_t Walker::Needed() const {
  switch (mode_) {
    case Mode::Searching:
      return candidate_;
    case Mode::LookingBack:
      return held_.front().Place.Start;
    case Mode::Reading:
      break;
  }
  return held_.empty() ? at_ : held_.front().Place.Start;
}

void Walker::Give(WalkSink &sink, std::string_view data, uint64_t base) {
  const Row row = std::move(held_.front());
  held_.pop_front();
  sink.OnRow(row, data.substr(row.Place.Message - base, row.Length));
  ++given_;
}

void Walker::Fault(WalkSink &sink, std::string_view data, uint64_t base, uint64_t dropped,
                   uint64_t resume) {
  FaultAt fault;
  fault.Place = fault_;
  fault.Kind = faultKind_;
  fault.Dropped = dropped;
  fault.RowsStop = fault_.Start;
  for (; dropped > 0; --dropped) {
    fault.RowsStop = held_.back().Place.Start;
    held_.pop_back();
  }
  while (!held_.empty())
    Give(sink, data, base);
  fault.RowsBefore = given_;
  sink.OnFault(fault, data.substr(fault_.Start - base));
  mode_ = Mode::Reading;
  if (rules_.Errors != OnFault::Skip) {
    ended_ = true;
  } else if (resume != 0 || faultNext_ != 0) {
    at_ = resume != 0 ? resume : faultNext_;
    sink.OnResumed(static_cast<int64_t>(at_));
  } else {
    mode_ = Mode::Searching;
    candidate_ = fault_.Start + 1;
  }
}

void Walker::Walk(std::string_view data, uint64_t base, bool final, WalkSink &sink, uint64_t most) {
  const uint64_t end = base + data.size();
  const uint64_t enough = most > UINT64_MAX - given_ ? UINT64_MAX : given_ + most;
  std::vector<QuietReading> quiet;
  while (!ended_) {
    switch (mode_) {
      case Mode::Reading: {
        if (given_ >= enough) return;
        const bool full = given_ + held_.size() >= mostRows_;
        if (full || at_ >= end) {
          if (!full && !final) return;
          while (!held_.empty())
            Give(sink, data, base);
          ended_ = true;
          return;
        }
        const Decoding decode =
            hold_ == 0 ? Decoding{record_, rules_.Units ? units_ : nullptr} : Decoding{};
        Unit unit = ReadUnit(rules_, data, base, at_, final, quiet, decode);
        if (unit.Status == Unit::State::More) return;
        if (unit.Status == Unit::State::Row) {
          at_ = unit.Next;
          if (hold_ == 0) {  // given at once, its readings kept for the next unit's
            Row row{unit.Place, unit.Length, std::move(quiet), unit.Decoded};
            sink.OnRow(row, data.substr(row.Place.Message - base, row.Length));
            ++given_;
            quiet = std::move(row.Quiet);
            continue;
          }
          held_.push_back(Row{unit.Place, unit.Length, std::move(quiet), unit.Decoded});
          quiet = {};
          while (held_.size() > hold_)
            Give(sink, data, base);
          continue;
        }
        fault_ = unit.Place;
        faultKind_ = unit.Kind;
        faultNext_ = unit.Next;
        if (held_.empty()) {
          Fault(sink, data, base, 0, 0);
          continue;
        }
        // rows held: a clean run that starts inside them shows which were misread
        mode_ = Mode::LookingBack;
        candidate_ = held_.front().Place.Start + 1;
        break;
      }
      case Mode::LookingBack: {
        for (; candidate_ < fault_.Start; ++candidate_) {
          const Run run = CleanRunAt(rules_, data, base, candidate_, final);
          if (run == Run::More) return;
          if (run == Run::Yes) break;
        }
        uint64_t dropped = 0, resume = 0;
        if (candidate_ < fault_.Start) {
          resume = candidate_;
          for (auto row = held_.rbegin(); row != held_.rend() && row->End() > resume; ++row)
            ++dropped;
        }
        Fault(sink, data, base, dropped, resume);
        break;
      }
      case Mode::Searching: {
        // A long stretch of damage is searched a part at a call, so that a caller between two
        // calls can look for signals.
        const uint64_t until = candidate_ + kSearchedBytes;
        for (;; ++candidate_) {
          if (candidate_ >= end) {
            if (final) ended_ = true;
            return;
          }
          if (candidate_ >= until) return;
          const Run run = CleanRunAt(rules_, data, base, candidate_, final);
          if (run == Run::More) return;
          if (run == Run::Yes) break;
        }
        at_ = candidate_;
        mode_ = Mode::Reading;
        sink.OnResumed(static_cast<int64_t>(at_));
        break;
      }
    }
  }
}

}  // namespace msgframe::python
