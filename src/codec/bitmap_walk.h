// The one walk over a bitmap that the encoder and the decoder share.
#pragma once

#include <bit>
#include <cstdint>

#include "codec/bytes.h"
#include "tables/field_table.h"

namespace msgframe {

// Visits the announced fields that have a slot in ascending field number (bitmap byte 0 to 7, each
// from its most significant bit down) and stops at the first negative result, which it returns.
// Fields 54 to 64 have no slot and are never visited.
template <class Visit>
MSGFRAME_INLINE int32_t WalkFields(FieldBits bits, Visit visit) {
  // pending holds the bits after field, shifted up so that the next field's is the top one
  int field = 0;
  for (FieldBits pending = bits & kSlottedFields; pending != 0; pending <<= 1) {
    const int skipped = std::countl_zero(pending);
    field += skipped + 1;
    pending <<= skipped;
    const int32_t result = visit(field);
    if (result < 0) return result;
  }
  return 0;
}

}  // namespace msgframe
