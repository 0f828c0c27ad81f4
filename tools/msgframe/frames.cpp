/*
 * Cuts a framed input into frames through SplitBinary, each as long as ViewFrame's header and
 * message together, and picks the frames whose fault gets the hex hint.
 */
#include "frames.h"

namespace msgframe::tool {

std::string FrameHint(const MessageBatch &batch, const MessagePiece &piece) {
  return piece.Faulty || piece.Number == 1 ? HexHint(batch.HexLike) : "";
}

void SplitFrames(Input &input, Framing framing, Progress &progress, BatchLimits limits,
                 const BatchSink &sink) {
  SplitBinary(input, HeaderSize(framing), progress, limits, sink, [framing](std::string_view rest) {
    const FrameView frame = ViewFrame(framing, rest);
    return PieceCut{frame.Header.size() + frame.Message.size(), frame.Ends()};
  });
}

}  // namespace msgframe::tool
