// The library's face: every export of include/msgframe.h (listed in src/exports.txt), each a thin
// wrapper that turns the C interface's arguments into the codec's and the tables' own calls. What
// an export does is stated beside its declaration in the header.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/check.h"
#include "codec/decoder.h"
#include "codec/encoder.h"
#include "msgframe.h"
#include "tables/catalog.h"
#include "tables/field_table.h"

namespace {

// A negative capacity or length counts as 0.
size_t Count(int32_t bytes) {
  return bytes > 0 ? static_cast<size_t>(bytes) : 0;
}

// The members' names and slots come from the header's one list of the layout (the header checks
// its offsets against the declaration).
static_assert(sizeof(msgframe::MemberNameText::Text) == sizeof(MsgFrameMemberInfo::Name));

static_assert(static_cast<int32_t>(msgframe::ValueKind::Text) == MSGFRAME_KIND_TEXT &&
              static_cast<int32_t>(msgframe::ValueKind::Int) == MSGFRAME_KIND_INTEGER &&
              static_cast<int32_t>(msgframe::ValueKind::Long) == MSGFRAME_KIND_LONG &&
              static_cast<int32_t>(msgframe::ValueKind::Double) == MSGFRAME_KIND_AMOUNT);

}  // namespace

// Encoding.

extern "C" int32_t MSGFRAME_CALL Pack(char *out, MsgRecord rec) {
  return msgframe::EncodeMessage(out, SIZE_MAX, rec);
}

extern "C" int32_t MSGFRAME_CALL PackN(char *out, int32_t capacity, const MsgRecord *rec) {
  return msgframe::EncodeMessage(out, Count(capacity), *rec);
}

extern "C" int32_t MSGFRAME_CALL MsgFramePackedSize(const MsgRecord *rec) {
  return msgframe::PackedSize(*rec);
}

extern "C" int32_t MSGFRAME_CALL MsgFrameCheck(const MsgRecord *rec, MsgFrameFinding *findings,
                                               int32_t capacity) {
  return msgframe::CheckMessage(*rec, findings, capacity);
}

// Decoding.

extern "C" int32_t MSGFRAME_CALL UnPack(const char *msg, MsgRecord *rec) {
  return msgframe::DecodeWholeMessage(msg, *rec);
}

extern "C" int32_t MSGFRAME_CALL UnPackN(const char *msg, int32_t length, MsgRecord *rec) {
  return msgframe::DecodeBoundedMessage(msg, Count(length), *rec);
}

extern "C" int32_t MSGFRAME_CALL MsgFrameMeasure(const char *data, int32_t length) {
  return msgframe::MeasureBoundedMessage(data, Count(length));
}

// The catalogue.

extern "C" int32_t MSGFRAME_CALL MsgFrameFind(const char *msgType, const char *groupCode,
                                              unsigned char *bitmap) {
  return msgframe::FindBitmap(msgType, groupCode, bitmap) == 0 ? 0 : MSGFRAME_NOT_FOUND;
}

extern "C" int32_t MSGFRAME_CALL MsgFrameDefinitionCount(void) {
  return msgframe::kCatalogRows;
}

extern "C" int32_t MSGFRAME_CALL MsgFrameDefinition(int32_t index, char *msgType, char *groupCode,
                                                    unsigned char *bitmap) {
  if (index < 0 || index >= msgframe::kCatalogRows) return MSGFRAME_NOT_FOUND;
  const msgframe::MsgDef &row = msgframe::MsgCatalog[static_cast<size_t>(index)];
  std::memcpy(msgType, row.MsgType, 5);
  std::memcpy(groupCode, row.GroupCode, 3);  // two digits and their terminator
  std::memcpy(bitmap, row.Bitmap, sizeof row.Bitmap);
  return 0;
}

// The record's layout.

extern "C" int32_t MSGFRAME_CALL MsgFrameRecordSize(void) {
  return static_cast<int32_t>(sizeof(MsgRecord));
}

extern "C" int32_t MSGFRAME_CALL MsgFrameMember(int32_t index, MsgFrameMemberInfo *info) {
  if (index < 0 || index >= msgframe::kSlotCount) return MSGFRAME_NOT_FOUND;
  const msgframe::FieldSpec &spec = msgframe::FieldTable[static_cast<size_t>(index)];
  const msgframe::SlotLayout &slot = msgframe::SlotLayouts[static_cast<size_t>(index)];
  MsgFrameMemberInfo member{};  // the name's unused bytes are NULs
  std::memcpy(member.Name, msgframe::MemberNames[index].Text, sizeof member.Name);
  member.Field = index;
  member.Offset = slot.Offset;
  member.Size = slot.Size;
  member.Kind = static_cast<int32_t>(spec.Kind);
  member.IsRaw = spec.IsRaw;
  member.MaxLen = spec.MaxLen;
  member.LenDigits = spec.LenDigits;
  *info = member;
  return 0;
}

// What the library says about itself: the meaning of each result, its own version and build.

#define MSGFRAME_TEXT_OF(x) #x
#define MSGFRAME_TEXT(x) MSGFRAME_TEXT_OF(x)

extern "C" const char *MSGFRAME_CALL MsgFrameResultText(int32_t result, int32_t decoding) {
  if (result >= 0) return "success";
  if (decoding) {
    switch (result) {
      case MSGFRAME_BAD_LENGTH:
        return "bad length: a length prefix is not a number from 0 to the field's maximum";
      case MSGFRAME_TRUNCATED:
        return "truncated: the message ends before its fields do";
      default:
        return "unknown result";
    }
  }
  switch (result) {
    case MSGFRAME_NO_DEFINITION:
      return "no definition: no catalogue row holds the record's message type and group code";
    case MSGFRAME_NO_SLOT:
      return "no slot: the bitmap announces a field without a slot";
    case MSGFRAME_NOT_FINITE:
      return "not finite: an announced amount is NaN or infinite after scaling";
    case MSGFRAME_NO_ROOM:
      return "no room: the message needs more bytes than the capacity";
    default:
      return "unknown result";
  }
}

extern "C" const char *MSGFRAME_CALL MsgFrameVersion(void) {
  return MSGFRAME_TEXT(MSGFRAME_VERSION_MAJOR) "." MSGFRAME_TEXT(
      MSGFRAME_VERSION_MINOR) "." MSGFRAME_TEXT(MSGFRAME_VERSION_PATCH);
}

// The convention, pointer size and record size this library was compiled with, in the header's
// own terms: the value MSGFRAME_BUILD has for a host compiled like it.
extern "C" int32_t MSGFRAME_CALL MsgFrameBuild(void) {
  return MSGFRAME_BUILD;
}
