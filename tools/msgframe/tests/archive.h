// Inputs at archive scale for the tests of the built program: random messages back to back, and
// the environment that makes its chunks small.
#pragma once

#include <bit>
#include <cstdio>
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

// Messages of random records of random definitions; the number and amount values include the
// ones the format cuts or reads back otherwise (a lone "-", and in one message of eight a "-0":
// the first announced amount made one that rounds to minus zero).
inline std::vector<std::string> RandomMessages(size_t count, uint64_t seed) {
  std::mt19937_64 random(seed);
  std::vector<std::string> messages;
  while (messages.size() < count) {
    const MsgDef &def = MsgCatalog[random() % kCatalogRows];
    MsgRecord rec = RandomRecord(def.MsgType, def.GroupCode, random, {.SignDrops = true});
    const FieldBits amounts = LoadBitmap(def.Bitmap) & kAmountFields & kSlottedFields;
    if (amounts != 0 && random() % 8 == 0) {
      const int field = std::countl_zero(amounts) + 1;  // field 1 is the top bit
      const double minusZero = -0.4 / AmountFactor(field);
      std::memcpy(reinterpret_cast<unsigned char *>(&rec) + SlotLayouts[field].Offset, &minusZero,
                  sizeof minusZero);
    }
    std::string message = Packed(rec);
    if (!message.empty()) messages.push_back(std::move(message));
  }
  return messages;
}

// RandomMessages back to back.
inline std::string RandomArchive(size_t count, uint64_t seed) {
  std::string archive;
  for (const std::string &message : RandomMessages(count, seed))
    archive += message;
  return archive;
}

// bytes behind a header that counts count bytes, as a TCP link frames a message: framing is
// "len2" or "len4" (the count in 2 or 4 bytes, most significant first) or "ascii4" (4 decimal
// digits). Made here from the definition of each, apart from the tool's own writer.
inline std::string Framed(const std::string &framing, const std::string &bytes, uint64_t count) {
  if (framing == "ascii4") {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04u", static_cast<unsigned>(count % 10000));
    return digits + bytes;
  }
  const int size = framing == "len2" ? 2 : 4;
  std::string header;
  for (int i = size - 1; i >= 0; --i)
    header += static_cast<char>(count >> (8 * i) & 0xFF);
  return header + bytes;
}

// A message behind the header that counts it.
inline std::string Framed(const std::string &framing, const std::string &message) {
  return Framed(framing, message, message.size());
}

// An environment that cuts the input into chunks of this many bytes.
inline std::vector<std::string> Chunks(size_t bytes) {
  return {"MSGFRAME_CHUNK_BYTES=" + std::to_string(bytes)};
}

}  // namespace msgframe::testing
