// The catalogue's definitions as JSON, for msgframe catalog --json and --template.
#pragma once

#include <string>

#include "tables/catalog.h"

namespace msgframe::shared {

// {"type", "group", "bitmap", "fields": [{"field", "member", "class", "length"}]}; one line.
std::string DefinitionJson(const MsgDef &def);

// A record for the definition with every member it carries at a placeholder of its type: "" for
// texts, zero bytes for raw fields, 0 for integers, 0.0 for amounts; one line.
std::string TemplateJson(const MsgDef &def);

}  // namespace msgframe::shared
