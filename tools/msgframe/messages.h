// Messages cut out of the tool's input in batches: binary streams by the decoder's measuring
// walk over headers and length prefixes, hex text one message a line.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "input.h"

namespace msgframe::tool {

struct MessagePiece {
  uint64_t Number;  // from 1
  uint64_t Place;   // a binary message's first byte in the input, a hex line's number
  size_t Begin, Length;
  // A binary stream's last piece when the measuring walk found a fault: the bytes from there
  // on, at most the largest message's.
  bool Faulty = false;
};

struct MessageBatch {
  std::string Bytes;
  std::vector<MessagePiece> Pieces;
  bool HexLike = false;  // the binary input starts like hex text

  std::string_view View(const MessagePiece &piece) const {
    return std::string_view(Bytes).substr(piece.Begin, piece.Length);
  }
};

using BatchSink = std::function<void(std::shared_ptr<const MessageBatch>)>;

// Back-to-back binary messages, up to the first fault (where the next message would start is
// then unknown).
void SplitStream(Input &input, Progress &progress, const BatchSink &sink);

// The filled lines of hex text (blank lines and '#' lines skipped), as the text of each line.
void SplitHexLines(Input &input, Progress &progress, const BatchSink &sink);

// "; the input looks like hex text: read it with --hex", for a fault of a binary input that
// starts like hex text.
std::string HexHint(const MessageBatch &batch);

}  // namespace msgframe::tool
