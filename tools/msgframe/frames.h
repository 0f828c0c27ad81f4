// Framed streams in the tool: the framings themselves (shared/framings.h) and the splitter that
// cuts a framed input into frames for the workers.
#pragma once

#include <string>

#include "input.h"
#include "messages.h"
#include "shared/framings.h"

namespace msgframe::tool {

using shared::FrameFault;
using shared::FrameLine;
using shared::FrameView;
using shared::Framing;
using shared::FramingName;
using shared::FramingNamed;
using shared::FramingNames;
using shared::HasMessage;
using shared::HeaderSize;
using shared::MessageStart;
using shared::ViewFrame;
using shared::WriteHeader;

// HexHint for the fault of a frame that ends the stream or of the first one.
std::string FrameHint(const MessageBatch &batch, const MessagePiece &piece);

// Frames back to back, each piece a frame's bytes from the first of its header (ByteOrLine, in the
// input); up to a frame that ends the stream (see FrameView::Ends), whose piece is Faulty.
void SplitFrames(Input &input, Framing framing, Progress &progress, BatchLimits limits,
                 const BatchSink &sink);

}  // namespace msgframe::tool
