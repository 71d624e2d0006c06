# Checks whether the program BINARY carries the text table, whose one
# symbol is kd::LANGUAGES: run as cmake -DNM=... -DBINARY=... -DEXPECT=yes|no
# -P text_table_symbol.cmake. It fails when the answer is not EXPECT.
execute_process(COMMAND ${NM} -C ${BINARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${BINARY}")
endif()
string(REGEX MATCH "[ \t]kd::LANGUAGES\n" found "${symbols}")
if(found)
  set(carried yes)
else()
  set(carried no)
endif()
if(NOT carried STREQUAL EXPECT)
  message(FATAL_ERROR "${BINARY} carries the text table: ${carried}, expected ${EXPECT}")
endif()
