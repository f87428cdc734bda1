# Runs the constant-time driver under memcheck.
#   cmake -DVALGRIND=<valgrind> -DDRIVER=<basalt_ctcheck> -DEXPECT=clean|flagged -P run_ctcheck.cmake
# clean:   every case, no memcheck report and every answer right (exit 0).
# flagged: the driver's deliberately leaky self-test; memcheck must report
#          both the secret-indexed load and the secret-dependent branch.
set(report_exit 99)
set(args --tool=memcheck --error-exitcode=${report_exit} --leak-check=no --track-origins=yes
         --num-callers=24 --suppressions=${CMAKE_CURRENT_LIST_DIR}/declassify.supp ${DRIVER})
if(EXPECT STREQUAL "flagged")
  list(APPEND args self-test)
endif()
execute_process(COMMAND ${VALGRIND} ${args} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
string(FIND "${err}" "Fatal error at startup" startup_failure)
if(NOT startup_failure EQUAL -1)
  message(FATAL_ERROR "valgrind could not start; the 32-bit tree needs the C library's symbols (Debian: libc6-dbg:i386)")
endif()

if(EXPECT STREQUAL "clean")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "constant-time check failed (exit ${status}; ${report_exit} means memcheck reported a secret-dependent branch or address)")
  endif()
elseif(EXPECT STREQUAL "flagged")
  if(NOT status EQUAL report_exit)
    message(FATAL_ERROR "self-test: expected memcheck to fail the run with ${report_exit}, got ${status}")
  endif()
  foreach(text "Use of uninitialised value of size" "Conditional jump or move depends on uninitialised value")
    string(FIND "${err}" "${text}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "self-test: memcheck did not report \"${text}\"")
    endif()
  endforeach()
else()
  message(FATAL_ERROR "EXPECT must be clean or flagged")
endif()
