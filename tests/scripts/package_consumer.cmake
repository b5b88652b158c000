# Installs the project into a temporary prefix and builds a consumer program against it
# three ways: with find_package, with pkg-config, and with a plain compiler line.
set(work ${BINARY_DIR}/package_test)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})
set(prefix ${work}/prefix)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${prefix})
foreach(f include/xbase4.h lib/libxbase4.a lib/cmake/xbase4/xbase4Config.cmake lib/pkgconfig/xbase4.pc bin/tessarune-pack)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

set(san_flags "")
if(SANITIZE)
  set(san_flags "-fsanitize=address,undefined")
endif()

# 1. find_package from a separate CMake project.
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/consumer -B ${work}/cmake-build -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX}
    "-DCMAKE_EXE_LINKER_FLAGS=${san_flags}" "-DCMAKE_CXX_FLAGS=${san_flags}")
run(${CMAKE_COMMAND} --build ${work}/cmake-build)
run(${work}/cmake-build/consumer)
message(STATUS "find_package: ${last_output}")

# 2. pkg-config.
find_program(PKG_CONFIG pkg-config REQUIRED)
set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
run(${PKG_CONFIG} --cflags --libs xbase4)
string(STRIP "${last_output}" pc_flags)
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
separate_arguments(san_list UNIX_COMMAND "${san_flags}")
run(${CXX} ${san_list} ${SOURCE_DIR}/tests/consumer/consumer.cpp ${pc_flags} -o ${work}/consumer-pc)
run(${work}/consumer-pc)
message(STATUS "pkg-config: ${last_output}")

# 3. A plain compiler line.
run(${CXX} ${san_list} -std=c++20 -I${prefix}/include ${SOURCE_DIR}/tests/consumer/consumer.cpp
    -L${prefix}/lib -lxbase4 -o ${work}/consumer-plain)
run(${work}/consumer-plain)
message(STATUS "plain: ${last_output}")
