// The way in for the tool's and the Python package's readers to what they need of the codec and
// the tables beyond value forms: where a message ends (the decoder's measuring walk, inline, with
// an observer of each length prefix) and the catalogue's rows.
#pragma once

#include "codec/decoder.h"
#include "shared/fields.h"
#include "tables/catalog.h"
