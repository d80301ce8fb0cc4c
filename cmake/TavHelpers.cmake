# tav_add_library(NAME [INTERFACE]) creates the library tav_NAME with the alias tav::NAME.
# Folders with several facilities (platform/, audio/) have one library per subfolder,
# named FOLDER_SUBFOLDER (tav::platform_fs), and an interface library for the folder.
function(tav_add_library name)
  cmake_parse_arguments(L "INTERFACE" "" "" ${ARGN})
  if(L_INTERFACE)
    add_library(tav_${name} INTERFACE)
  else()
    add_library(tav_${name} STATIC)
    target_include_directories(tav_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  endif()
  add_library(tav::${name} ALIAS tav_${name})
endfunction()

# tav_add_unit_test(NAME SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s])
# One executable per test; cases are discovered so ctest reports each one.
function(tav_add_unit_test name)
  # SERIAL: the test's cases run with nothing else beside them (load tests in real time).
  cmake_parse_arguments(T "SERIAL" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} tav_test_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(_serial FALSE)
  if(T_SERIAL)
    set(_serial TRUE)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    # Parameter values stay out of the names: ctest pads every line to the longest.
    NO_PRETTY_VALUES NO_PRETTY_TYPES
    PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}" RUN_SERIAL ${_serial}
    TEST_PREFIX "${name}.")
endfunction()

# tav_add_fuzz_target(NAME SOURCES ... [LIBS ...]): a libFuzzer program with the address
# and undefined-behaviour sanitizers; undefined behaviour stops the run, so the fuzzer
# keeps the input that caused it.
set(TAV_FUZZ_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=undefined)
function(tav_add_fuzz_target name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer ${TAV_FUZZ_SANITIZERS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer ${TAV_FUZZ_SANITIZERS})
endfunction()

# tav_fuzz_instrument(TARGET ...): libraries under test get the fuzzer's coverage and
# the same sanitizers (fuzz builds only).
function(tav_fuzz_instrument)
  foreach(lib ${ARGN})
    target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link ${TAV_FUZZ_SANITIZERS})
  endforeach()
endfunction()
