# The build machine's copies of the build tools (velk_build_tool) for a cross build, whose own
# binaries run only on the target. VELK_HOST_TOOLS_DIR names a folder holding them (the tools/
# folder of a native build of this tree); left empty, a native tools-only build of this source
# tree is made under <build>/host-tools and used.
set(VELK_HOST_TOOLS_DIR "" CACHE PATH "Folder of the build tools built for the build machine (cross builds)")
set(VELK_HOST_TOOLS_C_COMPILER cc CACHE STRING "C compiler of the native tools build")
set(VELK_HOST_TOOLS_CXX_COMPILER c++ CACHE STRING "C++ compiler of the native tools build")
set(_velk_host_tools velk-content-gen velk-bundle-pack velk_shape_model_table velk-sample-selfie)
if(VELK_HOST_TOOLS_DIR)
  get_filename_component(VELK_HOST_TOOLS_DIR ${VELK_HOST_TOOLS_DIR} ABSOLUTE)
  foreach(tool ${_velk_host_tools})
    if(NOT EXISTS ${VELK_HOST_TOOLS_DIR}/${tool})
      message(FATAL_ERROR "VELK_HOST_TOOLS_DIR (${VELK_HOST_TOOLS_DIR}) has no ${tool}; build the "
                          "velk_tools target of a native build and name its tools/ folder")
    endif()
  endforeach()
  set(VELK_HOST_TOOLS_TARGET "")
else()
  include(ExternalProject)
  set(_dir ${PROJECT_BINARY_DIR}/host-tools)
  set(VELK_HOST_TOOLS_DIR ${_dir}/tools)
  list(TRANSFORM _velk_host_tools PREPEND ${VELK_HOST_TOOLS_DIR}/ OUTPUT_VARIABLE _byproducts)
  # The toolchain file is not passed on: this one is built by and for the build machine.
  # CMAKE_BUILD_PARALLEL_LEVEL in the environment bounds its jobs.
  ExternalProject_Add(velk_host_tools
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${_dir}
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DVELK_TESTS=OFF -DVELK_BENCH=OFF
               -DCMAKE_C_COMPILER=${VELK_HOST_TOOLS_C_COMPILER}
               -DCMAKE_CXX_COMPILER=${VELK_HOST_TOOLS_CXX_COMPILER}
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${_dir} --target velk_tools
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${_byproducts}
    USES_TERMINAL_BUILD ON)
  set(VELK_HOST_TOOLS_TARGET velk_host_tools)
endif()
