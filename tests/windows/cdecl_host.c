/* A host of the __stdcall msgframe.lib that declares an export itself, cdecl, instead of taking
 * the zip's header: it does not link, since the library binds only the decorated __stdcall names
 * (_PackN@12), so the wrong convention never becomes a program that corrupts its stack. */
__declspec(dllimport) int __cdecl PackN(char *out, int capacity, const void *rec);

void __cdecl HostStart(void);
void __cdecl HostStart(void) {
  PackN(0, 0, 0);
}
