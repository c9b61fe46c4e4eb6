# Helpers that let each module, test suite and benchmark declare itself in a few lines.

set(FQ_WARNINGS -Wall -Wextra)

# Modules and suites compile in batches of files: most of a file's compile time went to the Qt and
# standard headers and the inline code they bring, which a batch reads and instantiates once. Names
# private to a file must therefore differ from those of the other files of its module or suite.
option(FQ_UNITY "Compile each module and suite in batches of files" ON)
set(FQ_UNITY_BATCH 16)

# Precompiled headers: the standard library and QtCore, which nearly every file includes.
set(FQ_PCH_HEADERS
  <algorithm> <atomic> <chrono> <cstdint> <functional> <memory> <mutex> <optional>
  <string> <unordered_map> <utility> <vector>
  <QtCore/QByteArray> <QtCore/QDateTime> <QtCore/QHash> <QtCore/QList> <QtCore/QObject>
  <QtCore/QString> <QtCore/QVariant>)

# Every module and every suite is compiled with the same flags, so one precompiled header serves
# all modules and one (with GoogleTest) all suites: a header built per target cost a cold build as
# much as it saved. The donors are empty libraries that exist only to own those headers.
set(FQ_PCH_SOURCE ${CMAKE_BINARY_DIR}/fq_pch_donor.cpp)
file(WRITE ${FQ_PCH_SOURCE} "")
add_library(fq_pch STATIC ${FQ_PCH_SOURCE})
target_compile_options(fq_pch PRIVATE ${FQ_WARNINGS})
target_link_libraries(fq_pch PRIVATE Qt6::Core)
target_precompile_headers(fq_pch PRIVATE ${FQ_PCH_HEADERS})
if(FQ_BUILD_TESTS)
  add_library(fq_test_pch STATIC ${FQ_PCH_SOURCE})
  target_compile_options(fq_test_pch PRIVATE ${FQ_WARNINGS})
  target_link_libraries(fq_test_pch PRIVATE Qt6::Core GTest::gtest)
  target_precompile_headers(fq_test_pch PRIVATE ${FQ_PCH_HEADERS} <gtest/gtest.h>)
endif()

# fq_module(NAME name [DEPS targets...] [EXCLUDE regex] [ALONE files...])
# Builds every .cpp below the calling folder (except folders matched by EXCLUDE) into the
# static library fq_<name>, reachable as fq::<name>. Headers are included as "<module>/File.h".
# The ALONE files (relative to the folder) are compiled outside the batches: a program takes a
# file of a static library whole, with every library it calls, as soon as it uses one of its
# names, so the files that call a library most programs do not need (the OpenGL context, the
# cloud layer, D-Bus) stand alone, and only the programs that use them link that library.
function(fq_module)
  cmake_parse_arguments(M "" "NAME;EXCLUDE" "DEPS;ALONE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(M_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${M_EXCLUDE}")
  endif()
  if(NOT sources)
    # A module folder that is being started has no sources yet; keep the tree configurable.
    set(placeholder ${CMAKE_CURRENT_BINARY_DIR}/fq_${M_NAME}_empty.cpp)
    file(WRITE ${placeholder} "")
    set(sources ${placeholder})
  endif()
  foreach(file ${M_ALONE})
    set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/${file} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
  add_library(fq_${M_NAME} STATIC ${sources})
  add_library(fq::${M_NAME} ALIAS fq_${M_NAME})
  target_include_directories(fq_${M_NAME} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(fq_${M_NAME} PRIVATE ${FQ_WARNINGS})
  target_link_libraries(fq_${M_NAME} PUBLIC ${M_DEPS})
  target_precompile_headers(fq_${M_NAME} REUSE_FROM fq_pch)
  set_target_properties(fq_${M_NAME} PROPERTIES UNITY_BUILD ${FQ_UNITY} UNITY_BUILD_BATCH_SIZE ${FQ_UNITY_BATCH})
endfunction()

# fq_test(NAME module [LIBS targets...] [ITALIAN] [DISPLAY] [MESA] [ISOLATE fixtures...])
# One GoogleTest executable per module from every .cpp in tests/<module>/ plus the shared test
# support library. ITALIAN registers a second run of the whole suite under it_IT.UTF-8, so any
# number that leaks the user's locale into a file shows up as a failure. DISPLAY runs the suite on
# the X server (Xvfb in scripts/test) for Qt GL contexts; other suites use the offscreen platform.
# MESA marks a suite that starts and ends Mesa's EGL display: its leak check unwinds allocation
# stacks the slow way, so the suppressions for Mesa match (tests/support/mesa). CTest runs each
# fixture in a process of its own; a fixture named in ISOLATE runs each of its tests alone (one
# that starts the whole program keeps process-wide state from test to test).
function(fq_test)
  cmake_parse_arguments(T "ITALIAN;DISPLAY;MESA" "NAME" "LIBS;ISOLATE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(NOT sources)
    return()
  endif()
  set(target fq_${T_NAME}_tests)
  add_executable(${target} ${sources})
  target_compile_options(${target} PRIVATE ${FQ_WARNINGS})
  target_link_libraries(${target} PRIVATE ${T_LIBS} fq_testsupport GTest::gtest GTest::gmock)
  target_precompile_headers(${target} REUSE_FROM fq_test_pch)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ${FQ_UNITY} UNITY_BUILD_BATCH_SIZE ${FQ_UNITY_BATCH})
  if(T_MESA)
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:fq_testsupport_mesa>)
  endif()
  set(platform offscreen)
  set(lock)
  if(T_DISPLAY)
    set(platform xcb)
    # One client of the shared X server at a time: many GL clients at once on one software
    # rasteriser make connections fail and frames time out.
    set(lock x_server)
  endif()
  # The platform goes on the command line (QApplication's -platform), the locale in the
  # environment; the fixtures are read from the built executable when CTest starts.
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_fixtures.cmake)
  file(GENERATE OUTPUT ${include_file} CONTENT
"set(FQ_EXE \"$<TARGET_FILE:${target}>\")
set(FQ_SUITE \"${T_NAME}\")
set(FQ_PLATFORM \"${platform}\")
set(FQ_LOCK \"${lock}\")
set(FQ_LIST \"${CMAKE_CURRENT_BINARY_DIR}/${target}.fixtures\")
set(FQ_ISOLATE \"${T_ISOLATE}\")
include(\"${CMAKE_SOURCE_DIR}/cmake/FqFixtureTests.cmake\")
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
  set(display_properties)
  if(lock)
    set(display_properties RESOURCE_LOCK ${lock})
  endif()
  if(T_ITALIAN)
    add_test(NAME ${T_NAME}.italian_locale COMMAND ${target})
    # The whole suite in one process: longer than the per-test default allows on a slow machine.
    set_tests_properties(${T_NAME}.italian_locale PROPERTIES
      TIMEOUT 1800
      COST 1000
      LABELS "${T_NAME};italian"
      ENVIRONMENT "LC_ALL=it_IT.UTF-8;LANG=it_IT.UTF-8;QT_QPA_PLATFORM=${platform}" ${display_properties})
  endif()
endfunction()

# fq_bench(NAME name SOURCES files... [LIBS targets...])
# In a build with the suites too (scripts/test), CTest starts each program once to list its
# benchmarks ("bench.<name>"): a program that no longer links, or fails before its first
# benchmark, fails the test run instead of the next person's measurement.
function(fq_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(bench_${B_NAME} ${B_SOURCES})
  target_compile_options(bench_${B_NAME} PRIVATE ${FQ_WARNINGS})
  target_link_libraries(bench_${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark)
  target_precompile_headers(bench_${B_NAME} REUSE_FROM fq_pch)
  if(FQ_BUILD_TESTS)
    add_test(NAME bench.${B_NAME}
      COMMAND ${CMAKE_COMMAND} -DFQ_BENCH=$<TARGET_FILE:bench_${B_NAME}> -P ${CMAKE_SOURCE_DIR}/cmake/FqBenchList.cmake)
    set_tests_properties(bench.${B_NAME} PROPERTIES LABELS "bench" ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
endfunction()
