# Configures and builds a clang sub-build (the fuzz targets, the sanitizer programs) apart from the
# main (gcc) build, in the main build's configuration. Run by CTest as the fixture that the
# sub-build's tests require.
set(args -S ${SOURCE} -B ${BINARY} -G ${GENERATOR} -DCMAKE_BUILD_TYPE=${CONFIG}
         -DCMAKE_CXX_COMPILER=${CLANGXX} -DCMAKE_C_COMPILER=${CLANG} -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
         -DREPO=${REPO} -DSHIPPED_BUILD=${SHIPPED_BUILD})
if(LAUNCHER)
  list(APPEND args -DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} ${args} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "configuring ${SOURCE} failed")
endif()
# Paths inside the checkout are hashed relative to it, so every clone shares the compiler cache.
execute_process(COMMAND ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${REPO} CCACHE_NOHASHDIR=1
                        ${CMAKE_COMMAND} --build ${BINARY} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "building ${SOURCE} failed")
endif()
