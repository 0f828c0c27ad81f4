// Messages behind a length header, as TCP links carry them: each message after a 2- or 4-byte
// big-endian binary count of its bytes (len2, len4) or after 4 ASCII decimal digits (ascii4).
// The count is of the message alone, not of the header. The tool's --frame and the Python
// package's frame= read and write them by these rules.
//
// A header names where the next frame starts, so a message whose bytes are wrong, or that
// disagrees with its header, costs only itself. A header that names no place (4 bytes that are
// not digits, a count above the largest message) or that the input cuts ends the stream there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace msgframe::shared {

enum class Framing : uint8_t { None, Len2, Len4, Ascii4 };

// "none", "len2", "len4", "ascii4"; FramingNamed takes them back, nullopt for another word.
const char *FramingName(Framing framing);
std::optional<Framing> FramingNamed(std::string_view name);
// Every framing's name, each in quote, in order, apart by between, the last by last: "none, len2,
// len4 or ascii4".
std::string FramingNames(std::string_view between, std::string_view last,
                         std::string_view quote = "");

// The bytes of a header: 0 (none), 2 or 4.
size_t HeaderSize(Framing framing);
inline constexpr size_t kLargestHeader = 4;

// The frame writer's header: HeaderSize(framing) bytes at at, counting count bytes (with
// Framing::None, none). A message Pack writes (at most 5048 bytes) fits every header; a longer
// one than a header can count is not given.
void WriteHeader(Framing framing, size_t count, char *at);

// A frame as it stands in the input: its header and the message bytes behind it.
struct FrameView {
  enum class State : uint8_t {
    Whole,       // a header and the bytes it counts
    HeaderCut,   // the input ends inside the header
    NotDigits,   // ascii4: a header byte is not a decimal digit
    TooLong,     // the header counts more bytes than any message takes
    Empty,       // the header counts 0 bytes
    MessageCut,  // the input ends before the bytes the header counts
  };
  std::string_view Header;   // its bytes: fewer than the header's size when cut
  std::string_view Message;  // the bytes behind it, as many as it counts or as there are
  uint32_t Announced = 0;    // the count the header holds, once it is whole and readable
  State Status = State::Whole;

  // Whether the next frame's start is unknown, or there is none: the stream ends with this one.
  bool Ends() const;
  // The bytes from the header's first to the next frame's: only when !Ends().
  size_t Size() const { return Header.size() + Announced; }
};

// The frame at the start of bytes, the bytes after it left alone; framing is not None.
FrameView ViewFrame(Framing framing, std::string_view bytes);

// Whether FrameFault judges view by its message: the header is whole and counts some bytes.
inline bool HasMessage(const FrameView &view) {
  return view.Status == FrameView::State::Whole || view.Status == FrameView::State::MessageCut;
}

// The fault of a frame starting at byte place of the input, a sentence for the complaint, or ""
// when it holds exactly one message. A frame whose message was read (HasMessage) is judged with
// result, what UnPackN returns for view.Message, and messageFault, the sentence for the message's
// own fault when result is negative: "its len2 header announces 120 bytes, more than the message
// takes: 20 bytes after the end of the message at byte 100". The end of the message is counted
// from messageBase (0: from the message's first byte).
std::string FrameFault(Framing framing, const FrameView &view, uint64_t place, int32_t result,
                       const std::string &messageFault, uint64_t messageBase = 0);

// Where the message of a frame starting at byte place starts, as a complaint names it: after the
// header; the frame's own first byte when it holds no byte of a message (its header cut short,
// unreadable, counting 0 or too many bytes, or the input ending right after it).
uint64_t MessageStart(Framing framing, const FrameView &view, uint64_t place);

// The line explain shows a frame's header on: "frame    len2 header 00 3a at byte 60: 58
// bytes\n".
std::string FrameLine(Framing framing, const FrameView &view, uint64_t place);

}  // namespace msgframe::shared
