#include "messages.h"

#include <algorithm>
#include <cctype>

#include "codec/decoder.h"

namespace msgframe::tool {
namespace {

bool LooksLikeHexText(std::string_view start) {
  if (start.size() < 2 * MSGFRAME_HEADER_SIZE) return false;
  return std::all_of(start.begin(), start.end(), [](char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) || c == ' ' || c == '\t' || c == '\r' ||
           c == '\n';
  });
}

}  // namespace

void SplitStream(Input &input, Progress &progress, BatchLimits limits, const BatchSink &sink) {
  std::string buffer;
  size_t at = 0;
  size_t copied = 0;    // buffer[copied, at) is measured but not yet in the batch
  uint64_t offset = 0;  // of buffer[0] in the input
  uint64_t number = 0;
  bool ended = false, hexLike = false, started = false;
  auto batch = std::make_shared<MessageBatch>();
  const auto copy = [&] {
    batch->Bytes.append(buffer, copied, at - copied);
    copied = at;
  };
  const auto submit = [&] {
    copy();
    sink(std::move(batch));
    batch = std::make_shared<MessageBatch>();
    batch->HexLike = hexLike;
  };
  for (;;) {
    while (!ended && buffer.size() - at < MSGFRAME_MAX_MESSAGE) {
      copy();
      buffer.erase(0, at);
      offset += at;
      at = copied = 0;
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
    batch->Pieces.push_back(
        {++number, offset + at, batch->Bytes.size() + (at - copied), taken, faulty});
    at += taken;
    if (faulty) break;
    if (batch->Bytes.size() + (at - copied) >= limits.Bytes ||
        batch->Pieces.size() >= limits.Items) {
      submit();
      progress.Update(number);
    }
  }
  if (!batch->Pieces.empty()) submit();
}

void SplitHexLines(Input &input, Progress &progress, BatchLimits limits, const BatchSink &sink) {
  LineReader lines(input);
  std::string_view line;
  size_t lineNumber;
  uint64_t number = 0;
  auto batch = std::make_shared<MessageBatch>();
  while (lines.Next(line, lineNumber)) {
    if (!IsFilled(line)) continue;
    batch->Pieces.push_back({++number, lineNumber, batch->Bytes.size(), line.size()});
    batch->Bytes.append(line);
    if (batch->Bytes.size() >= limits.Bytes || batch->Pieces.size() >= limits.Items) {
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
