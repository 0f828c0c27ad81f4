// msgframe catalog: the built-in message definitions.
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "shared/bytes.h"
#include "shared/catalog_json.h"
#include "shared/fields.h"
#include "shared/reading.h"
#include "shared/table.h"

namespace msgframe::tool {
namespace {

using namespace msgframe::shared;

FieldBits BitsOf(const MsgDef &row) {
  return LoadBitmap(row.Bitmap);
}

// The size is passed along because the bitmap is raw bytes, in which a zero does not mark the end.
std::string BitmapHex(const MsgDef &row) {
  return ToHex({reinterpret_cast<const char *>(row.Bitmap), sizeof row.Bitmap});
}

// An empty filter lets every row through; two given filters must both match exactly. The pointers
// refer to the rows of MsgCatalog itself, in its order.
std::vector<const MsgDef *> Matching(const CatalogOptions &options) {
  std::vector<const MsgDef *> rows;
  for (const MsgDef &row : MsgCatalog)
    if ((options.Type.empty() || options.Type == row.MsgType) &&
        (options.Group.empty() || options.Group == row.GroupCode))
      rows.push_back(&row);
  return rows;
}

// One definition in full: what a record for it must fill.
void PrintFields(const MsgDef &row, std::ostream &out) {
  Table table({"field>", "member", "class", "length"});
  for (int field : SlottedFields(BitsOf(row))) {
    const FieldSpec &spec = FieldTable[field];
    std::string length = std::to_string(spec.MaxLen);
    // A field with length digits varies in length, so MaxLen is its upper bound and not its width.
    if (spec.LenDigits) length = "up to " + length;
    // Warns when the record's slot is shorter than the field: a MaxLen of 40 with room for 30
    // reads "40 (the record holds 30)".
    if (ClassOf(field) == FieldClass::Text && TextRoom(field) < static_cast<size_t>(spec.MaxLen))
      length += " (the record holds " + std::to_string(TextRoom(field)) + ")";
    table.Add({std::to_string(field), MemberName(field), ClassName(field), length});
  }
  out << "\n";
  table.Print(out);
}

// Each part starts with a space so that the result can be appended to a sentence; without filters
// it is empty.
std::string FilterText(const CatalogOptions &options) {
  std::string text;
  if (!options.Type.empty()) text += " --type " + options.Type;
  if (!options.Group.empty()) text += " --group " + options.Group;
  return text;
}

}  // namespace

// The output is gathered whole and written once, and a search without a match fails before
// anything reaches standard output.
int RunCatalog(const CatalogOptions &options) {
  const std::vector<const MsgDef *> rows = Matching(options);
  if (rows.empty()) {
    Complain("catalog", "no definition matches" + FilterText(options));
    return kFailure;
  }
  std::ostringstream out;
  // Template wins when both options are set.
  if (options.Json || options.Template) {
    for (const MsgDef *row : rows)
      out << (options.Template ? TemplateJson(*row) : DefinitionJson(*row)) << '\n';
  } else {
    Table table({"type", "group", "bitmap", "fields"});
    for (const MsgDef *row : rows)
      table.Add(
          {row->MsgType, row->GroupCode, BitmapHex(*row), NumberList(SlottedFields(BitsOf(*row)))});
    table.Print(out, 80);
    if (rows.size() == 1) PrintFields(*rows.front(), out);
  }
  WriteOut(out.str());
  // Turns success into kFailure if the write above did not go through.
  return Finish("catalog", kSuccess);
}

}  // namespace msgframe::tool
