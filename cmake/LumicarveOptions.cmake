option(LUMICARVE_BUILD_TESTS "Build the test suite" ON)
set(LUMICARVE_SANITIZE "" CACHE STRING "Sanitizers to build with: empty, address (ASan+UBSan) or thread")

add_compile_options(-Wall -Wextra)

if(LUMICARVE_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(LUMICARVE_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread)
  add_link_options(-fsanitize=thread)
endif()

# lumicarve_add_library(NAME SOURCES... DEPS ...): a folder's library. It links the folders
# below it PRIVATE: a static library still brings them to the program's link, and no user
# reaches them through it (tests/layering checks the includes).
function(lumicarve_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
endfunction()

# lumicarve_add_test(NAME SOURCES... DEPS ...): one GoogleTest binary, its cases listed in CTest.
function(lumicarve_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  # Tables of cases leave the fields a row does not need at their defaults.
  target_compile_options(${name} PRIVATE -Wno-missing-field-initializers)
  # A station PC's session names its station in LUMICARVE_STATION; a test must never work in it.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
                       PROPERTIES ENVIRONMENT_MODIFICATION "LUMICARVE_STATION=unset:"
                                  ${ARG_PROPERTIES})
endfunction()
