#include "messages.h"

#include <algorithm>
#include <cctype>
#include <cstring>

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

StreamReader::StreamReader(Input &input)
    : input_(input), buffer_(new char[ChunkBytes() + MSGFRAME_MAX_MESSAGE]) {}

std::string_view StreamReader::Next() {
  while (WillRead()) {
    std::memmove(buffer_.get(), buffer_.get() + at_, size_ - at_);
    size_ -= at_;
    offset_ += at_;
    at_ = kept_ = 0;
    const size_t count = input_.Read(buffer_.get() + size_, ChunkBytes());
    size_ += count;
    ended_ = count == 0;
  }
  const std::string_view bytes(buffer_.get(), size_);
  if (!started_) {
    started_ = true;
    hexLike_ = LooksLikeHexText(bytes.substr(0, 64));
  }
  return bytes.substr(at_, MSGFRAME_MAX_MESSAGE);
}

std::string_view StreamReader::Kept() {
  const std::string_view kept(buffer_.get() + kept_, at_ - kept_);
  kept_ = at_;
  return kept;
}

void SplitStream(Input &input, Progress &progress, BatchLimits limits, const BatchSink &sink) {
  StreamReader reader(input);
  uint64_t number = 0;
  size_t kept = 0;  // bytes of the batch's messages not yet copied into it
  auto batch = std::make_shared<MessageBatch>();
  const auto submit = [&] {
    batch->Bytes.append(reader.Kept());
    kept = 0;
    batch->HexLike = reader.HexLike();
    sink(std::move(batch));
    batch = std::make_shared<MessageBatch>();
  };
  for (;;) {
    if (reader.WillRead()) {  // the messages measured so far go into the batch first
      batch->Bytes.append(reader.Kept());
      kept = 0;
    }
    const std::string_view rest = reader.Next();
    if (rest.empty()) break;
    IgnoreFields quiet;
    const int64_t length = MeasureMessage(reinterpret_cast<const unsigned char *>(rest.data()),
                                          rest.size(), quiet);
    const bool faulty = length < 0;
    const size_t taken = faulty ? rest.size() : static_cast<size_t>(length);
    batch->Pieces.push_back(
        {++number, reader.Place(), batch->Bytes.size() + kept, taken, faulty});
    reader.Take(taken);
    kept += taken;
    if (faulty) break;
    if (batch->Bytes.size() + kept >= limits.Bytes || batch->Pieces.size() >= limits.Items) {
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

std::string HexHint(bool hexLike) {
  return hexLike ? "; the input looks like hex text: read it with --hex" : "";
}

}  // namespace msgframe::tool
