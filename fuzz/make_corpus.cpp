// Writes the seed corpus: for each kind of field, records from the catalogue rows that carry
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

// The seeds' kinds of field: the field classes, texts split by their length prefix.
struct SeedKind {
  const char *Name;
  FieldClass Class;
  bool Prefixed;
};
constexpr SeedKind kSeedKinds[] = {
    {"fixed-text", FieldClass::Text, false},   {"raw", FieldClass::Raw, false},
    {"variable-text", FieldClass::Text, true}, {"integer", FieldClass::Integer, false},
    {"amount", FieldClass::Amount, false},
};

bool IsOfKind(int field, const SeedKind &kind) {
  return ClassOf(field) == kind.Class &&
         (kind.Class != FieldClass::Text || (FieldTable[field].LenDigits != 0) == kind.Prefixed);
}

int FieldsOfKind(const MsgDef &row, const SeedKind &wanted) {
  const FieldBits bits = LoadBitmap(row.Bitmap);
  int count = 0;
  for (int field = 1; field < kSlotCount; ++field)
    count += (bits & FieldBit(field)) && IsOfKind(field, wanted);
  return count;
}

// The rows that carry the most fields of the kind, earliest first among equals.
std::vector<const MsgDef *> RichestRows(const SeedKind &wanted, size_t count) {
  std::vector<const MsgDef *> rows;
  for (const MsgDef &row : MsgCatalog)
    rows.push_back(&row);
  std::stable_sort(rows.begin(), rows.end(), [&](const MsgDef *a, const MsgDef *b) {
    return FieldsOfKind(*a, wanted) > FieldsOfKind(*b, wanted);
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
  std::mt19937_64 random(5);
  for (const SeedKind &kind : kSeedKinds) {
    int seed = 0;
    for (const msgframe::MsgDef *row : RichestRows(kind, 2)) {
      const MsgRecord rec = msgframe::testing::RandomRecord(row->MsgType, row->GroupCode, random,
                                                            {.SignDrops = true});
      WriteSeed(dir, std::string(kind.Name) + "-" + std::to_string(seed++), rec, *row);
    }
  }
  const msgframe::MsgDef &smallest = msgframe::MsgCatalog[3];  // 0111/01: every slot empty
  WriteSeed(dir, "empty", msgframe::testing::RecordFor(smallest.MsgType, smallest.GroupCode),
            smallest);
  return 0;
}
