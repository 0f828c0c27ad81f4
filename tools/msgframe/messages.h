// Messages cut out of the tool's input in batches: binary streams by the decoder's measuring
// walk over headers and length prefixes, hex text one message a line.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "input.h"
#include "msgframe.h"

namespace msgframe::tool {

struct MessagePiece {
  uint64_t Number;      // from 1
  uint64_t ByteOrLine;  // a binary message's first byte in the input, a hex line's number
  size_t Begin, Length;
  // A binary stream's last piece when the measuring walk found a fault: the bytes from there
  // on, at most the largest message's. A hex line too long to be kept (LongLineFault), without
  // its bytes.
  bool Faulty = false;
};

struct MessageBatch {
  // The batch's first byte, keeping the buffer that holds its bytes: a binary stream's batch
  // shares the chunk it was read into.
  std::shared_ptr<const char> Bytes;
  std::vector<MessagePiece> Pieces;
  bool HexLike = false;  // the binary input starts like hex text

  std::string_view View(const MessagePiece &piece) const {
    return std::string_view(Bytes.get() + piece.Begin, piece.Length);
  }
};

// Takes a batch; false when reading should stop (standard output cannot be written).
using BatchSink = std::function<bool(std::shared_ptr<const MessageBatch>)>;

// Back-to-back binary messages read in chunks, the next one's bytes at a time.
class StreamReader {
 public:
  // lends: the bytes read may be held past the next read (Share), so each read goes into another
  // buffer, the bytes of the message begun copied over (a buffer no longer held is used again);
  // else one buffer serves the whole input. lead: the bytes before each message (a frame's
  // header), kept at hand with it.
  explicit StreamReader(Input &input, bool lends = false, size_t lead = 0);
  // Whether the next call of Next reads more input, dropping the bytes taken before.
  bool WillRead() const { return !ended_ && size_ - at_ < window_; }
  // The bytes from the next message (or its lead) on: the lead's and the largest message's, or
  // fewer at the end of the input; empty there.
  std::string_view Next() {
    if (WillRead() || !started_) Read();
    return std::string_view(buffer_.get() + at_, std::min<size_t>(size_ - at_, window_));
  }
  // The next message took length bytes of what Next gave.
  void Take(size_t length) { at_ += length; }
  // The next message's first byte, keeping its buffer; only for a reader that lends.
  std::shared_ptr<const char> Share() const { return {buffer_, buffer_.get() + at_}; }
  uint64_t NextOffset() const { return offset_ + at_; }  // of the next message in the input
  bool HexLike() const { return hexLike_; }              // the input starts like hex text

 private:
  Input &input_;
  const size_t window_;  // the lead and the largest message
  void Read();           // reads on until a message's bytes are at hand or the input ends
  BufferPool pool_;      // buffers of a chunk and the window's bytes
  std::shared_ptr<char[]> buffer_;  // a chunk and the window's bytes less one
  size_t size_ = 0, at_ = 0;
  uint64_t offset_ = 0;  // of buffer_[0] in the input
  bool lends_, ended_ = false, started_ = false, hexLike_ = false;
};

// How much of the bytes from a piece's start on (StreamReader::Next) the piece takes, and whether
// the stream ends with it (where a next piece would start is unknown).
struct PieceCut {
  size_t Length;
  bool Ends;
};

// The pieces of a binary stream back to back, each cut by cut (a PieceCut of the bytes from the
// piece's start on), up to one that ends the stream, which is Faulty; lead as for StreamReader.
// A template, so that the cut of each piece is made inline.
template <class Cut>
void SplitBinary(Input &input, size_t lead, Progress &progress, BatchLimits limits,
                 const BatchSink &sink, Cut cut) {
  StreamReader reader(input, true, lead);
  uint64_t number = 0, begin = 0;  // begin: the batch's first byte in the input
  auto batch = std::make_shared<MessageBatch>();
  bool more = true;
  const auto submit = [&] {
    batch->HexLike = reader.HexLike();
    more = sink(std::move(batch));
    batch = std::make_shared<MessageBatch>();
    batch->Pieces.reserve(limits.Items);
  };
  batch->Pieces.reserve(limits.Items);
  while (more) {
    // a batch's messages lie in one buffer: the batch goes before more is read
    if (reader.WillRead() && !batch->Pieces.empty()) submit();
    if (!more) return;
    const std::string_view rest = reader.Next();
    if (rest.empty()) break;
    const uint64_t place = reader.NextOffset();
    if (batch->Pieces.empty()) {
      batch->Bytes = reader.Share();
      begin = place;
    }
    const PieceCut piece = cut(rest);
    const auto at = static_cast<size_t>(place - begin);
    batch->Pieces.push_back({++number, place, at, piece.Length, piece.Ends});
    reader.Take(piece.Length);
    if (piece.Ends) break;
    if (at + piece.Length >= limits.Bytes || batch->Pieces.size() >= limits.Items) {
      submit();
      progress.Update(number);
    }
  }
  if (more && !batch->Pieces.empty()) submit();
}

// Back-to-back binary messages, up to the first fault (where the next message would start is
// then unknown).
void SplitStream(Input &input, Progress &progress, BatchLimits limits, const BatchSink &sink);

// The filled lines of hex text (blank lines and '#' lines skipped), as the text of each line.
void SplitHexLines(Input &input, Progress &progress, BatchLimits limits, const BatchSink &sink);

// Why a hex line longer than LineReader keeps is not read.
std::string LongLineFault();

// "; the input looks like hex text: read it with --hex", for a fault of a binary input that
// starts like hex text.
std::string HexHint(bool hexLike);

}  // namespace msgframe::tool
