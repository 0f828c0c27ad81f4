/* The public header as a C program sees it: the record built and packed from plain C. */
#include <string.h>

#include "msgframe.h"

int32_t PackFromC(char *out);

int32_t PackFromC(char *out) {
  MsgRecord rec;
  memset(&rec, 0, sizeof rec);
  memcpy(rec.MsgType, "2100", 5);
  memcpy(rec.GroupCode, "01", 3);
  rec.Fld05 = 42;
  return Pack(out, rec);
}
