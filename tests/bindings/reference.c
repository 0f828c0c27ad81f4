/* What the C exports give, for the bindings' tests to compare with: one record per catalogue
 * definition, every member filled from the layout MsgFrameMember describes (texts with any byte
 * but NUL, raw slots with any byte, numbers of every width), its message as Pack writes it, and
 * the record UnPack reads back from that message into a zeroed record.
 *   bindings_reference DIR   writes DIR/records.bin (5920 bytes each), DIR/messages.bin (the
 *                            messages back to back) and DIR/unpacked.bin (5920 bytes each) */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "msgframe.h"

static void Fill(MsgRecord *rec, int32_t definition) {
  unsigned char *bytes = (unsigned char *)rec;
  memset(rec, 0, sizeof *rec);
  for (int32_t index = 2; index < 54; ++index) {
    MsgFrameMemberInfo member;
    if (MsgFrameMember(index, &member) != 0) exit(2);
    unsigned char *slot = bytes + member.Offset;
    const uint32_t seed = (uint32_t)(definition * 53 + index);
    if (member.Kind == MSGFRAME_KIND_TEXT && member.IsRaw) {
      for (int32_t i = 0; i < member.MaxLen; ++i) slot[i] = (unsigned char)(seed * 31u + i * 7u);
    } else if (member.Kind == MSGFRAME_KIND_TEXT) {
      const int32_t length = (int32_t)(seed % (uint32_t)member.Size); /* 0 to Size - 1 */
      for (int32_t i = 0; i < length; ++i) slot[i] = (unsigned char)(1 + (seed + i * 13u) % 255);
      slot[length] = 0;
    } else if (member.Kind == MSGFRAME_KIND_AMOUNT) {
      const double amount = (double)(int32_t)(seed % 2001u) / 8.0 - 100.0;
      memcpy(slot, &amount, sizeof amount);
    } else {
      const int32_t number = (int32_t)(seed * 7919u % 2000001u) - 1000000;
      memcpy(slot, &number, sizeof number);
    }
  }
}

static FILE *Open(const char *dir, const char *name) {
  char path[4096];
  snprintf(path, sizeof path, "%s/%s", dir, name);
  FILE *file = fopen(path, "wb");
  if (!file) {
    perror(path);
    exit(1);
  }
  return file;
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: bindings_reference DIR\n");
    return 2;
  }
  FILE *records = Open(argv[1], "records.bin");
  FILE *messages = Open(argv[1], "messages.bin");
  FILE *unpacked = Open(argv[1], "unpacked.bin");
  static char message[MSGFRAME_MAX_PACKED];
  for (int32_t definition = 0; definition < MsgFrameDefinitionCount(); ++definition) {
    MsgRecord rec, back;
    unsigned char bitmap[8];
    Fill(&rec, definition);
    if (MsgFrameDefinition(definition, rec.MsgType, rec.GroupCode, bitmap) != 0) return 1;
    const int32_t length = Pack(message, rec);
    memset(&back, 0, sizeof back);
    if (length < 0 || UnPack(message, &back) != length) {
      fprintf(stderr, "bindings_reference: %s/%s does not round-trip\n", rec.MsgType,
              rec.GroupCode);
      return 1;
    }
    fwrite(&rec, sizeof rec, 1, records);
    fwrite(message, 1, (size_t)length, messages);
    fwrite(&back, sizeof back, 1, unpacked);
  }
  if (fclose(records) || fclose(messages) || fclose(unpacked)) {
    perror("bindings_reference");
    return 1;
  }
  return 0;
}
