# vellicor_add_test(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2 [LABELS l1 l2])
# One GoogleTest executable; its cases are registered with CTest one by one. Cases
# named PictureOf... only draw something for a person to look at: they are labelled
# `picture` instead, so that `ctest -L unit` runs checks only. Tests labelled
# `linux-only` (they need the ELF module, dlopen, the tool or a Linux host) are left
# out of a cross build, and so are the pictures: it has no PNG writer. Parameterised
# cases are registered under the names their generators give (NO_PRETTY_VALUES): every
# INSTANTIATE_TEST_SUITE_P names its cases, and a value printed into a CTest name is
# neither readable nor the same from one build to the next.
function(vellicor_add_test name)
  if(NOT VELLICOR_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  set(labels ${T_LABELS})
  if(NOT labels)
    set(labels unit)
  endif()
  if(CMAKE_CROSSCOMPILING AND "linux-only" IN_LIST labels)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} vellicor_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  if(CMAKE_CROSSCOMPILING)
    # Listing the cases starts Wine, the first time with a new prefix.
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
    NO_PRETTY_VALUES
      DISCOVERY_TIMEOUT 300
      TEST_FILTER "-*.PictureOf*"
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      PROPERTIES LABELS "${labels}")
    return()
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    NO_PRETTY_VALUES
    TEST_FILTER "-*.PictureOf*"
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES LABELS "${labels}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    NO_PRETTY_VALUES
    TEST_FILTER "*.PictureOf*"
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES LABELS picture)
endfunction()

# vellicor_add_fuzz(NAME SOURCES a.cpp LIBS lib1 CORPUS dir)
# A libFuzzer target (LLVMFuzzerTestOneInput). With VELLICOR_FUZZ it links libFuzzer and
# fuzzes; otherwise it links a small driver that runs each file it is given once. Either
# way CTest replays the committed seed corpus through it, so every CI build runs the
# target's code on its seeds.
function(vellicor_add_fuzz name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  if(VELLICOR_FUZZ)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set(replay ${name} -runs=0 ${F_CORPUS})
  else()
    target_link_libraries(${name} PRIVATE vellicor_fuzz_replay)
    set(replay ${name} ${F_CORPUS})
  endif()
  set_property(GLOBAL APPEND PROPERTY VELLICOR_FUZZ_TARGETS "${name}=${F_CORPUS}")
  if(VELLICOR_TESTS)
    add_test(NAME ${name}.SeedCorpus COMMAND ${replay})
    set_tests_properties(${name}.SeedCorpus PROPERTIES LABELS fuzz)
  endif()
endfunction()
