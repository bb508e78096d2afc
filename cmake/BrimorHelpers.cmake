# brimor_library(NAME <target> SOURCES <files...> [DEPS <targets...>] [PRIVATE_DEPS <targets...>])
#   A static, position-independent library. The headers in include/ are its public set, what other
#   components may include; those in src/ are its own (and its tests'). A component without include/
#   exposes no header.
function(brimor_library)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${ARG_NAME} STATIC ${ARG_SOURCES})
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_include_directories(${ARG_NAME} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  endif()
  target_include_directories(${ARG_NAME} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  set_target_properties(${ARG_NAME} PROPERTIES BRIMOR_PRIVATE_HEADERS ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# brimor_internals(<target> <libraries...>)
#   Lets `target` (a fuzzer, a benchmark, a test elsewhere) include the private headers of `libraries`:
#   for code that exercises a component's inside on purpose, said where it is built.
function(brimor_internals target)
  foreach(library ${ARGN})
    get_target_property(headers ${library} BRIMOR_PRIVATE_HEADERS)
    target_include_directories(${target} PRIVATE ${headers})
  endforeach()
endfunction()

# brimor_test(NAME <target> SOURCES <files...> [DEPS <targets...>] [LABELS <labels...>])
#   A GoogleTest executable; each test case is registered with CTest. Nothing when BRIMOR_BUILD_TESTS is
#   off: a folder configures what else belongs to its tests only under if(BRIMOR_BUILD_TESTS).
function(brimor_test)
  if(NOT BRIMOR_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  # A component's tests see its private headers.
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_include_directories(${ARG_NAME} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  endif()
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main Threads::Threads)
  set_target_properties(${ARG_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_definitions(${ARG_NAME} PRIVATE
    BRIMOR_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    BRIMOR_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    BRIMOR_LIB_DIR="${CMAKE_BINARY_DIR}/lib")
  set(properties TIMEOUT 300)
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${ARG_NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 30
    PROPERTIES ${properties})
endfunction()
