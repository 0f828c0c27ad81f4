// The tool's framed reader (--frame) over any bytes: its splitter, reading the stream in small
// chunks, cuts exactly the frames a walk over the whole input finds, up to the first frame that
// ends the stream; each frame reads the same from its own bytes as from the stream (a worker
// sees only those); a whole frame is what the frame writer makes of its message; and a frame's
// fault is empty exactly when it holds one message, whole.
//
// Input: byte 0 picks the framing (len2, len4, ascii4); the rest is the stream.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "frames.h"
#include "fuzz_support.h"
#include "input.h"
#include "msgframe.h"

namespace {

using namespace msgframe;
using tool::FrameView;

struct Cut {
  tool::MessagePiece Piece;
  std::string Bytes;
};

// The frames SplitFrames cuts out of stream, read from a file.
std::vector<Cut> Split(tool::Framing framing, std::string_view stream) {
  const int fd = memfd_create("frames", MFD_CLOEXEC);
  FUZZ_CHECK(fd >= 0);
  for (size_t at = 0; at < stream.size();) {
    const ssize_t count = write(fd, stream.data() + at, stream.size() - at);
    FUZZ_CHECK(count > 0);
    at += static_cast<size_t>(count);
  }
  std::string error;
  const std::unique_ptr<tool::Input> input =
      tool::Input::Open("/proc/self/fd/" + std::to_string(fd), &error);
  FUZZ_CHECK(input != nullptr);
  tool::Progress progress(*input, true);
  std::vector<Cut> cuts;
  tool::SplitFrames(*input, framing, progress, tool::BatchLimitsFor(1, 2),
                    [&](std::shared_ptr<const tool::MessageBatch> batch) {
                      for (const tool::MessagePiece &piece : batch->Pieces)
                        cuts.push_back({piece, std::string(batch->View(piece))});
                      return true;
                    });
  close(fd);
  return cuts;
}

bool SameView(const FrameView &a, const FrameView &b) {
  return a.Status == b.Status && a.Announced == b.Announced && a.Header == b.Header &&
         a.Message == b.Message;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  setenv("MSGFRAME_CHUNK_BYTES", "509", 1);  // chunk boundaries inside and between frames
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const auto framing = static_cast<tool::Framing>(1 + data[0] % 3);
  const std::string_view stream(reinterpret_cast<const char *>(data) + 1, size - 1);
  const std::vector<Cut> cuts = Split(framing, stream);
  FUZZ_CHECK(cuts.empty() == stream.empty());
  size_t at = 0;
  for (size_t i = 0; i < cuts.size(); ++i) {
    const tool::MessagePiece &piece = cuts[i].Piece;
    const std::string_view rest = stream.substr(at);
    const FrameView view = tool::ViewFrame(framing, rest);
    const size_t taken = view.Header.size() + view.Message.size();
    FUZZ_CHECK(piece.Number == i + 1 && piece.ByteOrLine == at && piece.Length == taken &&
               taken > 0);
    FUZZ_CHECK(cuts[i].Bytes == rest.substr(0, taken));
    FUZZ_CHECK(piece.Faulty == view.Ends() && (!piece.Faulty || i + 1 == cuts.size()));
    // A worker reads the frame from its own bytes alone, to the same view.
    const std::string_view own = std::string_view(stream).substr(at, taken);
    FUZZ_CHECK(SameView(tool::ViewFrame(framing, own), view));
    // Only the input's end cuts a frame.
    if (view.Status == FrameView::State::HeaderCut || view.Status == FrameView::State::MessageCut)
      FUZZ_CHECK(at + taken == stream.size());
    if (view.Status == FrameView::State::Whole) {
      char header[4];
      tool::WriteHeader(framing, view.Message.size(), header);
      const std::string again = std::string(header, tool::HeaderSize(framing)).append(view.Message);
      FUZZ_CHECK(again == rest.substr(0, taken));
    }
    int32_t result = 0;
    if (tool::HasMessage(view)) {
      MsgRecord rec;
      const auto length = static_cast<int32_t>(view.Message.size());
      result = UnPackN(view.Message.data(), length, &rec);
      FUZZ_CHECK(result == MsgFrameMeasure(view.Message.data(), length));
    }
    const std::string fault =
        tool::FrameFault(framing, view, at, result, result < 0 ? "the message's fault" : "");
    FUZZ_CHECK(fault.empty() == (view.Status == FrameView::State::Whole &&
                                 result == static_cast<int32_t>(view.Announced)));
    at += taken;
  }
  FUZZ_CHECK(at == stream.size() || cuts.back().Piece.Faulty);
  return 0;
}
