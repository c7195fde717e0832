# Installs the layer package from BUILD_DIR into PREFIX, then configures and
# builds the client project CLIENT_SOURCE in CLIENT_BUILD against it.
file(REMOVE_RECURSE ${PREFIX})
execute_process(
  COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --component vlib --prefix ${PREFIX}
  COMMAND_ERROR_IS_FATAL ANY)
set(toolchain)
if(TOOLCHAIN_FILE)
  # A cross toolchain confines package searches to its target root, so the
  # package's own directory is named.
  set(toolchain -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE} -Dvlib_DIR=${PREFIX}/lib/cmake/vlib)
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${CLIENT_SOURCE} -B ${CLIENT_BUILD} -G ${GENERATOR}
    -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} ${toolchain}
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
    "-DCMAKE_MODULE_LINKER_FLAGS=${LINK_FLAGS}"
    -DCMAKE_PREFIX_PATH=${PREFIX}
    -DORVOAPI_LIBRARY=${ORVOAPI_LIBRARY}
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(
  COMMAND ${CMAKE_COMMAND} --build ${CLIENT_BUILD}
  COMMAND_ERROR_IS_FATAL ANY)
