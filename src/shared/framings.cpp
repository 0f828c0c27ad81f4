/*
 * Reads and writes the length header in front of a message and words what is wrong with a frame.
 * ViewFrame splits the input into header and message bytes and settles a Status; it does not look
 * inside the message. The caller decodes those bytes and hands the result to FrameFault, which
 * weighs it against the announced count. Ends, MessageStart and FrameLine work from the same view,
 * so they rely on the fields ViewFrame leaves at their defaults when it stops early.
 */
#include "shared/framings.h"

#include <array>

#include "msgframe.h"
#include "shared/bytes.h"
#include "shared/decode_trace.h"

namespace msgframe::shared {
namespace {

// Indexed by the value of Framing, and FramingNamed casts an index back, so the order must be that
// of the enumerators.
constexpr std::array<const char *, 4> kNames{"none", "len2", "len4", "ascii4"};

// A binary header as hex bytes ("00 3a"), an ascii4 one in quotes ("0058").
std::string HeaderText(Framing framing, std::string_view header) {
  return framing == Framing::Ascii4 ? Escaped(header) : SpacedHex(header);
}

// "its len2 header", and with shown its bytes after it: "its len2 header 32 31".
std::string Its(Framing framing, const FrameView &view, bool shown = false) {
  std::string text = "its ";
  text.append(FramingName(framing)).append(" header");
  if (shown) text.append(" ").append(HeaderText(framing, view.Header));
  return text;
}

}  // namespace

const char *FramingName(Framing framing) {
  return kNames[static_cast<size_t>(framing)];
}

std::string FramingNames(std::string_view between, std::string_view last, std::string_view quote) {
  return JoinedNames(
      kNames, [](const char *name) { return name; }, between, last, quote);
}

std::optional<Framing> FramingNamed(std::string_view name) {
  for (size_t i = 0; i < kNames.size(); ++i)
    if (name == kNames[i]) return static_cast<Framing>(i);
  return std::nullopt;
}

size_t HeaderSize(Framing framing) {
  switch (framing) {
    case Framing::None:
      return 0;
    case Framing::Len2:
      return 2;
    case Framing::Len4:
    case Framing::Ascii4:
      return 4;
  }
  // Reached only by a value that is none of the enumerators.
  return 0;
}

void WriteHeader(Framing framing, size_t count, char *at) {
  // Fills from the last byte to the first, taking the lowest digit or byte each time: 58 becomes
  // 00 3a for len2 and "0058" for ascii4. Digits beyond the header's size would be dropped
  // silently.
  for (size_t i = HeaderSize(framing); i-- > 0;) {
    if (framing == Framing::Ascii4) {
      at[i] = static_cast<char>('0' + count % 10);
      count /= 10;
    } else {
      at[i] = static_cast<char>(count & 0xFF);
      count >>= 8;
    }
  }
}

bool FrameView::Ends() const {
  // An Empty frame doesn't end the stream: its count of 0 puts the next frame right behind the
  // header.
  return Status != State::Whole && Status != State::Empty;
}

FrameView ViewFrame(Framing framing, std::string_view bytes) {
  FrameView view;
  // With None the size is 0, so the view would come out Empty with Size() 0 and a loop over frames
  // would never advance; hence the rule that framing is not None.
  const size_t size = HeaderSize(framing);
  view.Header = bytes.substr(0, size);
  if (view.Header.size() < size) {
    view.Status = FrameView::State::HeaderCut;
    return view;
  }
  uint32_t count = 0;
  for (const char c : view.Header) {
    if (framing != Framing::Ascii4) {
      // The cast keeps a byte from 0x80 on from being sign-extended over the higher bits. Four
      // bytes just fill the 32 bits of count.
      count = count << 8 | static_cast<unsigned char>(c);
    } else if (c >= '0' && c <= '9') {
      count = count * 10 + static_cast<uint32_t>(c - '0');
    } else {
      view.Status = FrameView::State::NotDigits;
      return view;
    }
  }
  view.Announced = count;
  // Tested before the message is cut out, so a TooLong view keeps its count for the complaint but
  // has an empty Message.
  if (count > MSGFRAME_MAX_MESSAGE) {
    view.Status = FrameView::State::TooLong;
  } else if (count == 0) {
    view.Status = FrameView::State::Empty;
  } else {
    view.Message = bytes.substr(size, count);
    // substr gives what there is when the input is shorter, so a smaller size means the input
    // ended first.
    if (view.Message.size() < count) view.Status = FrameView::State::MessageCut;
  }
  return view;
}

std::string FrameFault(Framing framing, const FrameView &view, uint64_t place, int32_t result,
                       const std::string &messageFault, uint64_t messageBase) {
  using State = FrameView::State;
  const bool whole = view.Status == State::Whole;
  // The sign is tested before the cast, or a negative result would be compared as a huge count.
  if (whole && result >= 0 && static_cast<uint32_t>(result) == view.Announced) return "";
  const std::string its = Its(framing, view);
  const std::string announces = its + " announces " + ByteCount(view.Announced);
  // True only where the input stops within the frame, so only the HeaderCut and MessageCut cases
  // use it: a len2 frame at byte 60 with 40 message bytes present ends at 60 + 2 + 40 = 102.
  const std::string ends =
      "the input ends at byte " + std::to_string(place + view.Header.size() + view.Message.size());
  const char *unknown = "; where the next message starts is unknown";
  switch (view.Status) {
    case State::HeaderCut:
      return ends + " inside " + its + ", after " + std::to_string(view.Header.size()) +
             " of its " + std::to_string(HeaderSize(framing)) + " bytes";
    case State::NotDigits:
      return Its(framing, view, true) + " is not 4 decimal digits" + unknown;
    case State::TooLong:
      return Its(framing, view, true) + " announces " + ByteCount(view.Announced) +
             ", more than any message takes (" + std::to_string(MSGFRAME_MAX_MESSAGE) + ")" +
             unknown;
    case State::Empty:
      return announces + ": the frame holds no message";
    case State::MessageCut:
      // The cut is reported even if the bytes present decoded as a message; the message's own
      // fault is added only when result is negative.
      return ends + ", after " + std::to_string(view.Message.size()) + " of the " +
             ByteCount(view.Announced) + " " + its + " announces" +
             (result < 0 ? ": " + messageFault : "");
    case State::Whole:
      break;
  }
  // Only Whole frames get here, and an equal count has already returned. With 120 announced, a
  // result of 100 and messageBase 62, 20 bytes are left over after byte 162.
  if (result >= 0)
    return announces + ", more than the message takes: " +
           BytesAfterMessage(view.Announced - static_cast<uint32_t>(result),
                             messageBase + static_cast<size_t>(result));
  // The decoder was given just the announced bytes, so running out of them means the count is too
  // small, even if the input goes on.
  if (result == MSGFRAME_TRUNCATED)
    return announces + ", fewer than the message takes: " + messageFault;
  return messageFault;
}

uint64_t MessageStart(Framing framing, const FrameView &view, uint64_t place) {
  // The emptiness test matters for MessageCut, which also covers an input ending right behind the
  // header: a len2 frame at byte 60 then gives 60, not 62.
  return HasMessage(view) && !view.Message.empty() ? place + HeaderSize(framing) : place;
}

std::string FrameLine(Framing framing, const FrameView &view, uint64_t place) {
  using State = FrameView::State;
  // In these two states Announced is still its default 0, which would print as a count the header
  // never held.
  const bool counted = view.Status != State::HeaderCut && view.Status != State::NotDigits;
  return std::string("frame    ") + FramingName(framing) + " header " +
         HeaderText(framing, view.Header) + " at byte " + std::to_string(place) +
         (counted ? ": " + ByteCount(view.Announced) : "") + "\n";
}

}  // namespace msgframe::shared
