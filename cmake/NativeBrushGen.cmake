# vellicor_brushgen for a cross build: built for this machine from the same sources in a
# sub-build of its own, or taken from VELLICOR_NATIVE_BRUSHGEN (a native build's
# build/tools/brushgen/vellicor_brushgen) when given. Either way the brush bytes are the
# ones every build links.
set(VELLICOR_NATIVE_BRUSHGEN "" CACHE FILEPATH "A brush generator built for this machine")
add_executable(vellicor_brushgen IMPORTED GLOBAL)
if(VELLICOR_NATIVE_BRUSHGEN)
  set_target_properties(vellicor_brushgen PROPERTIES IMPORTED_LOCATION ${VELLICOR_NATIVE_BRUSHGEN})
else()
  include(ExternalProject)
  set(native_dir ${CMAKE_BINARY_DIR}/native)
  ExternalProject_Add(native_brushgen
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${native_dir}
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DVELLICOR_TESTS=OFF -DVELLICOR_BENCH=OFF
               -DVELLICOR_APPS=OFF
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${native_dir} --target vellicor_brushgen
    BUILD_BYPRODUCTS ${native_dir}/tools/brushgen/vellicor_brushgen
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON)
  set_target_properties(vellicor_brushgen PROPERTIES
    IMPORTED_LOCATION ${native_dir}/tools/brushgen/vellicor_brushgen)
  add_dependencies(vellicor_brushgen native_brushgen)
endif()
