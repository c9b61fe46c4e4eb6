# The OpenFX test plug-ins: the effects bundle the host tests load, and two broken binaries.
# Each is a MODULE library named *.ofx inside *.ofx.bundle/Contents/Linux-x86-64/, built with
# the same compiler and sanitizer flags as the host that loads it.
# The tests and the benchmarks both include this file; in a build with both, the plug-ins are
# defined once and the second includer is told where they are.
get_property(FQ_OFX_TEST_BUNDLES GLOBAL PROPERTY FQ_OFX_TEST_BUNDLES)
if(FQ_OFX_TEST_BUNDLES)
  return()
endif()
set(FQ_OFX_PLUGIN_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR})

# fq_ofx_plugin(NAME name SOURCE file) → target fq_ofxplugin_<name> in <build>/<name>.ofx.bundle
function(fq_ofx_plugin)
  cmake_parse_arguments(P "" "NAME;SOURCE" "" ${ARGN})
  set(target fq_ofxplugin_${P_NAME})
  add_library(${target} MODULE ${FQ_OFX_PLUGIN_SOURCE_DIR}/${P_SOURCE})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${P_NAME} PREFIX "" SUFFIX ".ofx"
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${P_NAME}.ofx.bundle/Contents/Linux-x86-64)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src ${FQ_OFX_PLUGIN_SOURCE_DIR})
  target_compile_options(${target} PRIVATE ${FQ_WARNINGS})
endfunction()

fq_ofx_plugin(NAME FenquillTestEffects SOURCE TestEffects.cpp)
fq_ofx_plugin(NAME FenquillNoEntryPoints SOURCE NoEntryPoints.cpp)
fq_ofx_plugin(NAME FenquillMissingSymbol SOURCE MissingSymbol.cpp)
set(FQ_OFX_TEST_BUNDLES ${CMAKE_CURRENT_BINARY_DIR})
set_property(GLOBAL PROPERTY FQ_OFX_TEST_BUNDLES ${FQ_OFX_TEST_BUNDLES})
