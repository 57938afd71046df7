# Writes the checksum the compiler cache hashes in place of a precompiled
# header: the header preprocessed with its users' flags. The header file itself
# holds the build folder's path, so hashing it would make every clone miss.
# -DCXX=<compiler> -DHEADER=<header> -DOUT=<sum file> -DFLAGS=<list>
execute_process(COMMAND ${CXX} ${FLAGS} -E -P -x c++-header ${HEADER}
  OUTPUT_VARIABLE _text ERROR_QUIET RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "Preprocessing ${HEADER} failed (${_rc})")
endif()
string(SHA256 _sum "${_text}")
file(WRITE ${OUT} "${_sum}\n")
