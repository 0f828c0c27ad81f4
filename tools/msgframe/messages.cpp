#include "messages.h"

#include <algorithm>
#include <cctype>

#include "codec/decoder.h"

namespace msgframe::tool {
namespace {

size_t BatchBytes() {
  return std::max<size_t>(ChunkBytes() / 4, 1);
}

bool LooksLikeHexText(std::string_view start) {
  if (start.size() < 2 * MSGFRAME_HEADER_SIZE) return false;
  return std::all_of(start.begin(), start.end(), [](char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) || c == ' ' || c == '\t' || c == '\r' ||
           c == '\n';
  });
}

}  // namespace

void SplitStream(Input &input, Progress &progress, const BatchSink &sink) {
  std::string buffer;
  size_t at = 0;
  uint64_t offset = 0;  // of buffer[0] in the input
  uint64_t number = 0;
  bool ended = false, hexLike = false, started = false;
  auto batch = std::make_shared<MessageBatch>();
  const auto submit = [&] {
    sink(std::move(batch));
    batch = std::make_shared<MessageBatch>();
    batch->HexLike = hexLike;
  };
  for (;;) {
    while (!ended && buffer.size() - at < MSGFRAME_MAX_MESSAGE) {
      buffer.erase(0, at);
      offset += at;
      at = 0;
      ended = !input.ReadMore(buffer);
    }
    if (!started) {
      started = true;
      hexLike = batch->HexLike = LooksLikeHexText(std::string_view(buffer).substr(0, 64));
    }
    if (at == buffer.size()) break;
    const size_t available = std::min<size_t>(buffer.size() - at, MSGFRAME_MAX_MESSAGE);
    IgnoreFields quiet;
    const int64_t length = MeasureMessage(
        reinterpret_cast<const unsigned char *>(buffer.data() + at), available, quiet);
    const bool faulty = length < 0;
    const size_t taken = faulty ? available : static_cast<size_t>(length);
    batch->Pieces.push_back({++number, offset + at, batch->Bytes.size(), taken, faulty});
    batch->Bytes.append(buffer, at, taken);
    at += taken;
    if (faulty) break;
    if (batch->Bytes.size() >= BatchBytes() || batch->Pieces.size() >= 4096) {
      submit();
      progress.Update(number);
    }
  }
  if (!batch->Pieces.empty()) submit();
}

void SplitHexLines(Input &input, Progress &progress, const BatchSink &sink) {
  LineReader lines(input);
  std::string_view line;
  size_t lineNumber;
  uint64_t number = 0;
  auto batch = std::make_shared<MessageBatch>();
  while (lines.Next(line, lineNumber)) {
    if (!IsFilled(line)) continue;
    batch->Pieces.push_back({++number, lineNumber, batch->Bytes.size(), line.size()});
    batch->Bytes.append(line);
    if (batch->Bytes.size() >= BatchBytes() || batch->Pieces.size() >= 4096) {
      sink(std::move(batch));
      batch = std::make_shared<MessageBatch>();
      progress.Update(number);
    }
  }
  if (!batch->Pieces.empty()) sink(std::move(batch));
}

std::string HexHint(const MessageBatch &batch) {
  return batch.HexLike ? "; the input looks like hex text: read it with --hex" : "";
}

}  // namespace msgframe::tool
