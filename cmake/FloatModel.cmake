# The codec needs IEEE double arithmetic with one rounding per operation: amounts are scaled by
# 100.0 and 10000.0 and decimal texts take an exact fast path. 32-bit x86 code that computes in
# x87 registers keeps extended precision and rounds twice, which changes bytes on the wire, so
# such a build takes SSE2 arithmetic or stops here.
if(NOT CMAKE_SIZEOF_VOID_P EQUAL 4)
  return()
endif()

include(CheckCXXSourceCompiles)
set(msgframe_float_probe [=[
#include <cfloat>
#if FLT_EVAL_METHOD != 0
#error "double arithmetic keeps excess precision"
#endif
int main() { return 0; }
]=])
check_cxx_source_compiles("${msgframe_float_probe}" MSGFRAME_DOUBLE_ROUNDS_ONCE)
if(NOT MSGFRAME_DOUBLE_ROUNDS_ONCE)
  set(CMAKE_REQUIRED_FLAGS "-msse2 -mfpmath=sse")
  check_cxx_source_compiles("${msgframe_float_probe}" MSGFRAME_DOUBLE_ROUNDS_ONCE_WITH_SSE2)
  unset(CMAKE_REQUIRED_FLAGS)
  if(NOT MSGFRAME_DOUBLE_ROUNDS_ONCE_WITH_SSE2)
    message(FATAL_ERROR "msgframe needs double arithmetic without excess precision "
                        "(FLT_EVAL_METHOD 0); this compiler gives none")
  endif()
  message(STATUS "msgframe: adding -msse2 -mfpmath=sse, x87 arithmetic would round twice")
  add_compile_options(-msse2 -mfpmath=sse)
endif()
