# A shared library built by a host from the static library exports the host's own function and
# nothing of the decoder: neither the MP2L2_dec_* functions nor the internals.
execute_process(COMMAND ${NM} -D --defined-only ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
if(NOT out MATCHES "static_host_version_char")
  message(FATAL_ERROR "the host's own function is not exported:\n${out}")
endif()
string(REGEX MATCHALL "[^\n]*([Mm][Pp]2[Ll]2)[^\n]*" leaked "${out}")
if(leaked)
  message(FATAL_ERROR "the host's library exports the decoder's symbols:\n${leaked}")
endif()
