// unpack -> JSON -> pack over any message: the JSON the tool writes for a decoded message reads
// back to the same record, and from the first round on the records read back equal and the
// messages stay the same bytes.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "json_records.h"
#include "msgframe.h"
#include "shared/check.h"
#include "shared/fields.h"
#include "shared/json_text.h"

namespace {

using namespace msgframe;

tool::RecordParser parser;

bool HasInfiniteAmount(const MsgRecord &rec, FieldBits bits) {
  bool infinite = false;
  shared::ForEachField(bits & kAmountFields & kSlottedFields, [&](int field) {
    double amount;
    std::memcpy(&amount, reinterpret_cast<const unsigned char *>(&rec) + SlotLayouts[field].Offset,
                sizeof amount);
    infinite = infinite || std::isinf(amount);
  });
  return infinite;
}

// Reads json into rec, which must succeed.
void Read(const std::string &json, MsgRecord &rec, shared::MemberSet &named) {
  std::string fault;
  FUZZ_CHECK(parser.Parse(json, 1, rec, named, fault));
}

// unpack, JSON, read, pack: the message the tool makes of its own output for message.
std::string RoundTrip(const std::string &message) {
  MsgRecord rec;
  FUZZ_CHECK(UnPackN(message.data(), static_cast<int32_t>(message.size()), &rec) ==
             static_cast<int32_t>(message.size()));
  const std::string json = shared::RecordJson(rec, shared::MessageBitmap(message));
  shared::MemberSet named;
  Read(json, rec, named);
  FUZZ_CHECK(shared::RecordJson(rec, shared::MessageBitmap(message)) == json);
  std::string packed(MSGFRAME_MAX_PACKED, '\0');
  shared::Refusal refusal;
  const int32_t length =
      shared::PackChecked(rec, named, shared::CheckLevel::None, packed.data(), &refusal);
  FUZZ_CHECK(length >= 0);
  packed.resize(static_cast<size_t>(length));
  return packed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const size_t kept = size < MSGFRAME_MAX_MESSAGE ? size : MSGFRAME_MAX_MESSAGE;
  MsgRecord first, read;
  if (UnPackN(reinterpret_cast<const char *>(data), static_cast<int32_t>(kept), &first) < 0)
    return 0;
  const FieldBits bits = shared::MessageBitmap({reinterpret_cast<const char *>(data), kept});
  const std::string json = shared::RecordJson(first, bits);
  shared::MemberSet named;
  std::string fault;
  if (HasInfiniteAmount(first, bits)) {  // "inf", which no record takes
    FUZZ_CHECK(!parser.Parse(json, 1, read, named, fault));
    return 0;
  }
  Read(json, read, named);
  FUZZ_CHECK(shared::RecordJson(read, bits) == json);

  std::string message(MSGFRAME_MAX_PACKED, '\0');
  shared::Refusal refusal;
  const int32_t length =
      shared::PackChecked(read, named, shared::CheckLevel::None, message.data(), &refusal);
  if (length < 0) {
    FUZZ_CHECK(refusal.Code == MSGFRAME_NO_DEFINITION || refusal.Code == MSGFRAME_NOT_FINITE);
    return 0;
  }
  message.resize(static_cast<size_t>(length));
  // Through the tool's JSON the first round may drop a lone "-" or the sign of a -0; from then
  // on the records read back equal and the messages stay the same bytes.
  const std::string second = RoundTrip(message), third = RoundTrip(second);
  FUZZ_CHECK(third == second);
  return 0;
}
