# Run by CTest, not CMake: registers one test per GoogleTest fixture of a suite executable.
# Each process pays for the sanitizer runtime, a QApplication and a leak check at exit, which
# cost more than most tests themselves; a process per fixture keeps tests of one kind together
# while a failing fixture is still named on its own.
# Inputs: FQ_EXE, FQ_SUITE, FQ_PLATFORM, FQ_LOCK (empty or a resource lock), FQ_LIST (cache file),
# FQ_ISOLATE (fixtures whose tests each need a process of their own).

if(NOT EXISTS "${FQ_EXE}")
  add_test("${FQ_SUITE}.NOT_BUILT" "${FQ_SUITE}.NOT_BUILT")
  return()
endif()

if(NOT EXISTS "${FQ_LIST}" OR "${FQ_EXE}" IS_NEWER_THAN "${FQ_LIST}")
  execute_process(
    COMMAND "${FQ_EXE}" --gtest_list_tests
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE listing_errors
    RESULT_VARIABLE status
    TIMEOUT 120)
  if(NOT status EQUAL 0)
    add_test("${FQ_SUITE}.LISTING_FAILED" "${FQ_EXE}" --gtest_list_tests)
    return()
  endif()
  file(WRITE "${FQ_LIST}" "${listing}")
endif()
file(STRINGS "${FQ_LIST}" lines)

# A fixture line ends in "." (typed suites add "  # TypeParam = …"); test lines are indented.
set(fixtures)
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( |$)")
    set(fixture "${CMAKE_MATCH_1}")
    list(APPEND fixtures "${fixture}")
    set(count_${fixture} 0)
  elseif(line MATCHES "^  DISABLED_")
    # GoogleTest runs no disabled test unless asked: no entry for one.
  elseif(line MATCHES "^  ([^ ]+)" AND fixture)
    math(EXPR count_${fixture} "${count_${fixture}} + 1")
    list(APPEND tests_${fixture} "${CMAKE_MATCH_1}")
  endif()
endforeach()

function(fq_register name filter cost)
  add_test("${name}" "${FQ_EXE}" "--gtest_filter=${filter}" -platform "${FQ_PLATFORM}")
  # A whole fixture in one process on a slow machine outlasts the per-test default; the cost
  # lets CTest start the long fixtures first.
  set_tests_properties("${name}" PROPERTIES
    ENVIRONMENT "LC_ALL=C.UTF-8"
    LABELS "${FQ_SUITE}"
    TIMEOUT 1800
    COST "${cost}")
  if(FQ_LOCK)
    set_tests_properties("${name}" PROPERTIES RESOURCE_LOCK "${FQ_LOCK}")
  endif()
endfunction()

foreach(fixture IN LISTS fixtures)
  list(FIND FQ_ISOLATE "${fixture}" isolated)
  if(isolated GREATER -1)
    foreach(test IN LISTS tests_${fixture})
      # Isolated tests are the long ones: started first.
      fq_register("${FQ_SUITE}.${fixture}.${test}" "${fixture}.${test}" 20)
    endforeach()
  else()
    fq_register("${FQ_SUITE}.${fixture}" "${fixture}.*" "${count_${fixture}}")
  endif()
endforeach()
