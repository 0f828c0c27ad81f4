// What a front end refuses before a record goes out: the --check levels of the tool and the
// check keyword of the Python package.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "msgframe.h"
#include "shared/fields.h"  // MemberSet

namespace msgframe::shared {

// none: pack exactly as Pack does. cut: also refuse what would not travel as the record holds
// it: a value the message would carry as other digits (a number wider than its field, a text slot
// without a terminator) and a member the definition does not carry. strict: also refuse an amount
// the message would carry rounded.
enum class CheckLevel { None, Cut, Strict };

// The levels' names, from the least refused to the most: the words of the tool's --check and
// of the Python package's check keyword, and of nothing else.
struct NamedCheckLevel {
  const char *Name;
  CheckLevel Level;
};
inline constexpr std::array<NamedCheckLevel, 3> kCheckLevels = {{
    {"none", CheckLevel::None},
    {"cut", CheckLevel::Cut},
    {"strict", CheckLevel::Strict},
}};

// The level of one of the names; nullopt for any other word.
std::optional<CheckLevel> ParseCheckLevel(std::string_view name);
const char *CheckLevelName(CheckLevel level);

// The names, each in quote, with last before the last and between before the others:
// none|cut|strict for ("|", "|"), "none", "cut" or "strict" for (", ", " or ", "\"").
std::string CheckLevelNames(std::string_view between, std::string_view last,
                            std::string_view quote = "");

struct Refusal {
  int Field = -1;       // the field at fault, or -1 when the record as a whole is refused
  int32_t Code = 0;     // the export's negative result, or 0 for what only the check refuses
  std::string Message;  // "Fld08 (field 8): 1e+12 does not fit ...", as the tool prints it
};

// The members a record of an array names: in a record array every slot exists, so a member
// counts as given when its bytes hold any byte other than zero (all of its slot, but a raw
// field's width only: the bytes outside every member of RECORD_DTYPE never count). Only the
// members the record's definition does not carry are looked at (those are what PackChecked asks
// about); none when no definition holds the record's pair.
MemberSet FilledUncarriedSlots(const MsgRecord &rec);

// The refusal for a failure PackN itself decides (code: its negative result), in the words
// PackChecked uses for it.
Refusal PackRefusal(const MsgRecord &rec, int32_t code);

// PackN into out (MSGFRAME_MAX_PACKED bytes) as the level allows it: the message's length, or -1
// with *refusal filled. Every level refuses what Pack refuses (no definition, an amount not
// finite once scaled); the findings are MsgFrameCheck's (none needs no check: PackN decides
// alone). The check is made as the message is written, in the same walk, so a refused record
// may leave bytes in out.
int32_t PackChecked(const MsgRecord &rec, MemberSet named, CheckLevel level, char *out,
                    Refusal *refusal);

}  // namespace msgframe::shared
