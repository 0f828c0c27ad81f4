// The readers' walk over a buffer of back-to-back messages, or of frames: each unit (a message, or
// a frame and the message behind its header) is a row or a fault, by the reading's rules. Every
// reader that takes errors= and frame= walks this way (unpack_frame, iter_unpack, index,
// msgframe.dask.read_archives); the rows it gives are then decoded by the reader's own means.
//
// After a fault, errors="raise" and errors="stop" end the reading. errors="skip" goes on at the
// next frame when the frame's header names where it starts (a frame's fault costs only itself),
// and otherwise at the next byte from which a run of kCleanRun units reads cleanly and strictly:
// whole, by the definition's bitmap, with no quiet reading at all. A run that reaches the end of
// the data counts, however short. With stop and skip, the walk also holds up to kLookBack rows of
// back-to-back messages before giving them: at a fault it looks for such a run starting inside
// them, and the rows from the one it starts in are dropped, for a run of clean messages there
// shows that they were read from the wrong place (a length prefix the damage changed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string_view>
#include <vector>

#include "msgframe.h"
#include "shared/framings.h"
#include "shared/quiet_readings.h"
#include "shared/units.h"

namespace msgframe::python {

// Four: a message that another one carries in a text field (a forwarded original) reads cleanly
// from inside its carrier, and so do two carried back to back; a false start needs four such
// messages in a row, each ending where the next begins. Each more message in the run costs a few
// more messages after a fault before reading may go on.
inline constexpr size_t kCleanRun = 4;

// The rows a fault can take back: a misread message and the ones read from its wrong end, which
// rarely number more than two before the fault shows.
inline constexpr size_t kLookBack = 4;

enum class OnFault : uint8_t { Raise, Stop, Skip };

struct ReadRules {
  shared::Framing Frame = shared::Framing::None;
  bool Strict = false;  // a quiet reading is a fault
  bool Units = false;   // an amount whose text is no whole number of units is a fault
  OnFault Errors = OnFault::Raise;
  bool KeepQuiet = false;  // rows carry their quiet readings (else only strict and units look)
};

// Why a unit is no row.
enum class FaultKind : uint8_t {
  Malformed,  // the decoder refuses the message
  Frame,      // the frame's header is cut, names no frame, counts no message or other bytes
  Quiet,      // strict: the message reads quietly
  Units,      // amounts="units": an amount travels as no whole number of units
};

// Where a unit lies: its start (its frame's header, or the message itself) and its message's.
struct UnitPlace {
  uint64_t Start = 0;
  uint64_t Message = 0;
};

struct Row {
  UnitPlace Place;
  uint32_t Length = 0;                      // the message's bytes
  std::vector<shared::QuietReading> Quiet;  // offsets within the message
  bool Decoded = false;  // the walk decoded it into the record it was given (Walker::DecodeInto)
  uint64_t End() const { return Place.Message + Length; }
};

struct FaultAt {
  UnitPlace Place;
  FaultKind Kind = FaultKind::Malformed;
  uint64_t RowsBefore = 0;  // rows given before it
  uint64_t Dropped = 0;     // rows before it taken back as misread
  uint64_t RowsStop = 0;    // where the rows before it end: the first dropped row's start, or
                            // the fault's
};

// What a walk gives, in order: rows, and each fault once what it takes back is known; then,
// for errors="skip", where reading went on after it (or that it did not: Resumed(-1)).
class WalkSink {
 public:
  virtual ~WalkSink() = default;
  // message: the message's bytes.
  virtual void OnRow(const Row &row, std::string_view message) = 0;
  // unit: the bytes from the unit's start, as many as the walk holds (at least the largest
  // frame's, or up to the data's end).
  virtual void OnFault(const FaultAt &fault, std::string_view unit) = 0;
  virtual void OnResumed(int64_t at) = 0;
};

class Walker {
 public:
  Walker(const ReadRules &rules, uint64_t start, uint64_t mostRows);

  // Walks data, the bytes from offset base on (final: none follow them), from where the walk
  // stands until the reading ends, more bytes are needed, or most rows are given in this call.
  // The walker keeps no pointer into data.
  void Walk(std::string_view data, uint64_t base, bool final, WalkSink &sink, uint64_t most);

  // While it holds no row back (errors="raise", or a framing), the walk decodes each message
  // into rec (and, with the rules' units, its amounts' units) in the walk that reads it, and the
  // row it gives says so: a reader that decodes its rows needs no second walk.
  void DecodeInto(MsgRecord *rec, shared::MessageUnits *units) {
    record_ = rec;
    units_ = units;
  }

  bool Ended() const { return ended_; }
  // The first byte a later walk needs: every byte before it may be dropped.
  uint64_t Needed() const;
  uint64_t Given() const { return given_; }

 private:
  enum class Mode : uint8_t { Reading, LookingBack, Searching };
  void Give(WalkSink &sink, std::string_view data, uint64_t base);
  void Fault(WalkSink &sink, std::string_view data, uint64_t base, uint64_t dropped,
             uint64_t resume);

  ReadRules rules_;
  size_t hold_;
  uint64_t mostRows_;
  Mode mode_ = Mode::Reading;
  bool ended_ = false;
  uint64_t at_;         // where the next unit starts (Reading)
  uint64_t given_ = 0;  // rows given
  std::deque<Row> held_;
  // the fault being settled: its unit, and the place a run is looked for
  UnitPlace fault_;
  FaultKind faultKind_ = FaultKind::Malformed;
  uint64_t faultNext_ = 0;  // where the next frame starts, when its header names it; else 0
  uint64_t candidate_ = 0;
  MsgRecord *record_ = nullptr;
  shared::MessageUnits *units_ = nullptr;
};

}  // namespace msgframe::python
