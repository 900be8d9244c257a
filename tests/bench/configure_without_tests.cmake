# Configures the tree afresh with BUILD_TESTING=OFF and fails when the
# configure does: nothing may reach a package only through the tests' own
# find_package calls.
file(REMOVE_RECURSE ${BINARY})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} -G ${GENERATOR} -DBUILD_TESTING=OFF
                        -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
file(REMOVE_RECURSE ${BINARY})
if(NOT result EQUAL 0)
  message(FATAL_ERROR "configure with BUILD_TESTING=OFF failed:\n${errors}")
endif()
