// Writes the seed corpus: for each class of field, records from the catalogue rows that carry
// the most fields of that class, filled at random, and the messages Pack makes of them.
// Usage: make_corpus DIR   (writes DIR/<target>/<name> for the four targets)
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "support/random_record.h"
#include "tables/catalog.h"
#include "tables/field_table.h"

namespace msgframe::fuzz {
namespace {

enum class FieldClass { FixedText, Raw, VariableText, Integer, Amount };

FieldClass ClassOf(const FieldSpec &spec) {
  if (spec.Kind == ValueKind::Double) return FieldClass::Amount;
  if (spec.Kind != ValueKind::Text) return FieldClass::Integer;
  if (spec.IsRaw) return FieldClass::Raw;
  return spec.LenDigits ? FieldClass::VariableText : FieldClass::FixedText;
}

int FieldsOfClass(const MsgDef &row, FieldClass wanted) {
  const FieldBits bits = LoadBitmap(row.Bitmap);
  int count = 0;
  for (int field = 1; field < kSlotCount; ++field)
    count += (bits & FieldBit(field)) && ClassOf(FieldTable[field]) == wanted;
  return count;
}

// The rows that carry the most fields of the class, earliest first among equals.
std::vector<const MsgDef *> RichestRows(FieldClass wanted, size_t count) {
  std::vector<const MsgDef *> rows;
  for (const MsgDef &row : MsgCatalog)
    rows.push_back(&row);
  std::stable_sort(rows.begin(), rows.end(), [&](const MsgDef *a, const MsgDef *b) {
    return FieldsOfClass(*a, wanted) > FieldsOfClass(*b, wanted);
  });
  rows.resize(count);
  return rows;
}

void WriteFile(const std::string &path, const void *bytes, size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char *>(bytes), static_cast<std::streamsize>(size));
  if (!out) {
    std::perror(path.c_str());
    std::exit(1);
  }
}

// The record input of the pack and round-trip targets: control bytes, then the record.
std::string RecordInputOf(const MsgRecord &rec, const MsgDef &row, int32_t capacity) {
  const auto index = static_cast<unsigned char>(&row - MsgCatalog.data());
  std::string input = {static_cast<char>(index), 1, static_cast<char>(capacity & 0xFF),
                       static_cast<char>(capacity >> 8 & 0xFF)};
  input.append(reinterpret_cast<const char *>(&rec), sizeof rec);
  return input;
}

void WriteSeed(const std::string &dir, const std::string &name, const MsgRecord &rec,
               const MsgDef &row) {
  char message[MSGFRAME_MAX_PACKED];
  const int32_t length = Pack(message, rec);
  if (length < 0) {
    std::fprintf(stderr, "%s does not pack: %d\n", name.c_str(), length);
    std::exit(1);
  }
  WriteFile(dir + "/unpackn/" + name, message, static_cast<size_t>(length));
  WriteFile(dir + "/unpack/" + name, message, static_cast<size_t>(length));
  const std::string input = RecordInputOf(rec, row, length - 1);  // one byte short for PackN
  WriteFile(dir + "/pack/" + name, input.data(), input.size());
  WriteFile(dir + "/roundtrip/" + name, input.data(), input.size());
}

}  // namespace
}  // namespace msgframe::fuzz

int main(int argc, char **argv) {
  using namespace msgframe::fuzz;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const char *classNames[] = {"fixed-text", "raw", "variable-text", "integer", "amount"};
  std::mt19937_64 random(5);
  for (int c = 0; c < 5; ++c) {
    int seed = 0;
    for (const msgframe::MsgDef *row : RichestRows(static_cast<FieldClass>(c), 2)) {
      const MsgRecord rec = msgframe::testing::RandomRecord(row->MsgType, row->GroupCode, random,
                                                            {.SignDrops = true});
      WriteSeed(dir, std::string(classNames[c]) + "-" + std::to_string(seed++), rec, *row);
    }
  }
  const msgframe::MsgDef &smallest = msgframe::MsgCatalog[3];  // 0111/01: every slot empty
  WriteSeed(dir, "empty", msgframe::testing::RecordFor(smallest.MsgType, smallest.GroupCode),
            smallest);
  return 0;
}
