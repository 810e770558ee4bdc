# Adds every folder below each root that holds a CMakeLists.txt (the first one on each path
# down); a root that holds one itself is added as it is.
function(velk_add_subdirectories)
  foreach(root ${ARGN})
    set(abs ${CMAKE_CURRENT_SOURCE_DIR}/${root})
    if(NOT IS_DIRECTORY ${abs})
      continue()
    endif()
    if(EXISTS ${abs}/CMakeLists.txt)
      add_subdirectory(${root})
      continue()
    endif()
    file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${abs}/*)
    list(SORT children)
    foreach(child ${children})
      if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child})
        velk_add_subdirectories(${child})
      endif()
    endforeach()
  endforeach()
endfunction()

# velk_library(NAME <target> [SOURCES ...] [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# One library per folder: public headers in include/, sources in src/.
function(velk_library)
  cmake_parse_arguments(V "" "NAME" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  if(V_SOURCES)
    add_library(${V_NAME} STATIC ${V_SOURCES})
    target_include_directories(${V_NAME} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                         PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${V_NAME} PUBLIC ${V_PUBLIC_DEPS} PRIVATE ${V_PRIVATE_DEPS})
  else()
    add_library(${V_NAME} INTERFACE)
    target_include_directories(${V_NAME} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${V_NAME} INTERFACE ${V_PUBLIC_DEPS})
  endif()
endfunction()

# velk_test(NAME <target> SOURCES ... DEPS ...): a GoogleTest executable registered with CTest.
function(velk_test)
  cmake_parse_arguments(V "" "NAME" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${V_NAME} ${V_SOURCES})
  target_link_libraries(${V_NAME} PRIVATE ${V_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  include(GoogleTest)
  # The folders are also compiled in, for tests that want them without the environment.
  target_compile_definitions(${V_NAME} PRIVATE VELK_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                               VELK_TEST_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # One value per property: gtest_discover_tests splits a list inside ENVIRONMENT.
  gtest_discover_tests(${V_NAME} DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "VELK_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
                                  ENVIRONMENT_MODIFICATION "VELK_BINARY_DIR=set:${PROJECT_BINARY_DIR}")
endfunction()

# velk_fuzzer(NAME <target> SOURCES ... DEPS ... [SECONDS n] [CORPUS dir])
# A libFuzzer target (VELK_FUZZ builds only). scripts/fuzz-smoke runs each for SECONDS
# (default 20) starting from the seed files in CORPUS.
function(velk_fuzzer)
  cmake_parse_arguments(V "" "NAME;SECONDS;CORPUS" "SOURCES;DEPS" ${ARGN})
  if(NOT V_SECONDS)
    set(V_SECONDS 20)
  endif()
  if(NOT V_CORPUS)
    set(V_CORPUS "-")
  else()
    get_filename_component(V_CORPUS ${V_CORPUS} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  add_executable(${V_NAME} ${V_SOURCES})
  target_link_libraries(${V_NAME} PRIVATE ${V_DEPS})
  target_link_options(${V_NAME} PRIVATE -fsanitize=fuzzer)
  # scripts/fuzz-smoke runs fuzzers from the top of the build tree.
  set_target_properties(${V_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
  file(APPEND ${PROJECT_BINARY_DIR}/fuzzers.txt "${V_NAME} ${V_SECONDS} ${V_CORPUS}\n")
endfunction()

# velk_benchmark(NAME <target> SOURCES ... DEPS ...): a Google Benchmark executable.
function(velk_benchmark)
  cmake_parse_arguments(V "" "NAME" "SOURCES;DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${V_NAME} ${V_SOURCES})
  target_link_libraries(${V_NAME} PRIVATE ${V_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# velk_build_tool(<target>): marks an executable the build itself runs to make its outputs (the
# sample content, the tables). Every such tool lands in <build>/tools and belongs to the
# velk_tools target, so a native tools-only build (cmake --build --target velk_tools) gives the
# folder that a cross build reads through VELK_HOST_TOOLS_DIR.
function(velk_build_tool target)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tools)
  if(NOT TARGET velk_tools)
    add_custom_target(velk_tools)
  endif()
  add_dependencies(velk_tools ${target})
endfunction()

# velk_tool_command(<target> <var>): sets <var> to what a build step runs for the build tool
# <target> and <var>_DEPENDS to what the step depends on. Natively that is the target itself;
# when cross-compiling the target's binaries cannot run here, so it is the build machine's copy
# in VELK_HOST_TOOLS_DIR.
function(velk_tool_command target var)
  if(CMAKE_CROSSCOMPILING)
    set(${var} ${VELK_HOST_TOOLS_DIR}/${target} PARENT_SCOPE)
    set(${var}_DEPENDS ${VELK_HOST_TOOLS_DIR}/${target} ${VELK_HOST_TOOLS_TARGET} PARENT_SCOPE)
  else()
    set(${var} ${target} PARENT_SCOPE)
    set(${var}_DEPENDS ${target} PARENT_SCOPE)
  endif()
endfunction()
