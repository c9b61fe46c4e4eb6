# cmake -DFQ_BENCH=<program> -P FqBenchList.cmake: starts a benchmark program to list its
# benchmarks. It passes when the program ends normally having named at least one.
execute_process(COMMAND "${FQ_BENCH}" --benchmark_list_tests=true
  RESULT_VARIABLE status OUTPUT_VARIABLE listed)
string(STRIP "${listed}" listed)
message("${listed}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${FQ_BENCH} ended with ${status}")
endif()
if(listed STREQUAL "")
  message(FATAL_ERROR "${FQ_BENCH} lists no benchmark")
endif()
