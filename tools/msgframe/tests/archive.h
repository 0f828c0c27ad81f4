// Inputs at archive scale for the tests of the built program: random messages back to back, and
// the environment that makes its chunks small.
#pragma once

#include <bit>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "msgframe.h"
#include "support/random_record.h"
#include "support/records.h"
#include "tables/catalog.h"
#include "tables/field_table.h"

namespace msgframe::testing {

// Messages of random records of random definitions, back to back; the number and amount values
// include the ones the format cuts or reads back otherwise (a lone "-", and in one message of
// eight a "-0": the first announced amount made one that rounds to minus zero).
inline std::string RandomArchive(size_t count, uint64_t seed) {
  std::mt19937_64 random(seed);
  std::string archive;
  while (count > 0) {
    const MsgDef &def = MsgCatalog[random() % kCatalogRows];
    MsgRecord rec = RandomRecord(def.MsgType, def.GroupCode, random, {.SignDrops = true});
    const FieldBits amounts = LoadBitmap(def.Bitmap) & kAmountFields & kSlottedFields;
    if (amounts != 0 && random() % 8 == 0) {
      const int field = std::countl_zero(amounts) + 1;  // field 1 is the top bit
      const double minusZero = -0.4 / AmountFactor(field);
      std::memcpy(reinterpret_cast<unsigned char *>(&rec) + SlotLayouts[field].Offset, &minusZero,
                  sizeof minusZero);
    }
    const std::string message = Packed(rec);
    if (message.empty()) continue;
    archive += message;
    --count;
  }
  return archive;
}

// An environment that cuts the input into chunks of this many bytes.
inline std::vector<std::string> Chunks(size_t bytes) {
  return {"MSGFRAME_CHUNK_BYTES=" + std::to_string(bytes)};
}

}  // namespace msgframe::testing
