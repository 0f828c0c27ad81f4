/*
 * Cuts the input into messages and passes them to a sink in batches. Binary input is cut by
 * measuring each message where the last one ended; hex text is cut by lines, which stay undecoded
 * here. StreamReader holds a sliding buffer over the input, and its first read also judges whether
 * the bytes look like hex text, which HexHint turns into advice.
 */
#include "messages.h"

#include <algorithm>
#include <cstring>

#include "shared/bytes.h"
#include "shared/reading.h"

namespace msgframe::tool {
namespace {

// Too short a start proves nothing: it must have the two digits a byte that a header takes.
bool LooksLikeHexText(std::string_view start) {
  if (start.size() < 2 * MSGFRAME_HEADER_SIZE) return false;
  return std::all_of(start.begin(), start.end(), [](char c) {
    return shared::IsHexDigit(c) || shared::IsHexBlank(c) || c == '\n';
  });
}

}  // namespace

StreamReader::StreamReader(Input &input, bool lends, size_t lead)
    : input_(input),
      window_(lead + MSGFRAME_MAX_MESSAGE),
      pool_(ChunkBytes() + window_),
      buffer_(pool_.Get()),
      lends_(lends) {}

void StreamReader::Read() {
  while (WillRead()) {
    const size_t begun = size_ - at_;
    // A batch may still point into the old buffer, so the bytes not consumed move to another one.
    // Before the first read nothing can have been lent.
    if (lends_ && size_ > 0) {
      std::shared_ptr<char[]> next = pool_.Get();
      std::memcpy(next.get(), buffer_.get() + at_, begun);
      buffer_ = std::move(next);
    } else {
      std::memmove(buffer_.get(), buffer_.get() + at_, begun);
    }
    size_ = begun;
    // offset_ grows by what at_ loses, so their sum still names the same input position.
    offset_ += at_;
    at_ = 0;
    // The buffer holds window_ bytes plus a chunk, so at most window_ bytes may be kept here.
    const size_t count = input_.Read(buffer_.get() + size_, ChunkBytes());
    size_ += count;
    ended_ = count == 0;
  }
  if (!started_) {
    started_ = true;
    hexLike_ = LooksLikeHexText(std::string_view(buffer_.get(), std::min<size_t>(size_, 64)));
  }
}

void SplitStream(Input &input, Progress &progress, BatchLimits limits, const BatchSink &sink) {
  SplitBinary(input, 0, progress, limits, sink, [](std::string_view rest) {
    IgnoreFields quiet;
    const int64_t length =
        MeasureMessage(reinterpret_cast<const unsigned char *>(rest.data()), rest.size(), quiet);
    // a fault: the bytes from there on, at most the largest message's
    return length < 0 ? PieceCut{rest.size(), true} : PieceCut{static_cast<size_t>(length), false};
  });
}

void SplitHexLines(Input &input, Progress &progress, BatchLimits limits, const BatchSink &sink) {
  LineReader lines(input);
  std::string_view line;
  size_t lineNumber;
  bool tooLong;
  uint64_t number = 0;
  auto batch = std::make_shared<MessageBatch>();
  auto text = std::make_shared<std::string>();  // the batch's lines, one after another
  bool more = true;
  const auto submit = [&] {
    // Set only now, since appending can move the string's data; the pointer shares ownership of
    // the whole string.
    batch->Bytes = std::shared_ptr<const char>(text, text->data());
    more = sink(std::move(batch));
    batch = std::make_shared<MessageBatch>();
    text = std::make_shared<std::string>();
  };
  while (more && lines.Next(line, lineNumber, tooLong)) {
    if (!IsFilled(line)) continue;
    if (tooLong) {
      // An empty piece marked as a fault still takes a message number, so later numbers hold.
      batch->Pieces.push_back({++number, lineNumber, text->size(), 0, true});
    } else {
      batch->Pieces.push_back({++number, lineNumber, text->size(), line.size()});
      text->append(line);
    }
    if (text->size() >= limits.Bytes || batch->Pieces.size() >= limits.Items) {
      submit();
      progress.Update(number);
    }
  }
  if (more && !batch->Pieces.empty()) submit();
}

std::string LongLineFault() {
  return "the line is longer than " + std::to_string(LineReader::kLongestLine >> 20) +
         " MiB, far more than any message takes (" + std::to_string(2 * MSGFRAME_MAX_MESSAGE) +
         " hex digits); it is not read";
}

std::string HexHint(bool hexLike) {
  return hexLike ? "; the input looks like hex text: read it with --hex" : "";
}

}  // namespace msgframe::tool
