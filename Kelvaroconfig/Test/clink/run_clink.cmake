# C link test of the installed library (run with cmake -P).
#   BUILD_DIR   the library's build directory
#   WORK_DIR    scratch directory (emptied first)
#   SOURCE_DIR  this directory (prog.c and project/)
#   C_COMPILER  the C compiler
# Builds the libraries, installs them into WORK_DIR/prefix, writes a header
# that includes every installed public header, and builds and runs prog.c
# through find_package(Kelvaro) (shared and static library) and through
# pkg-config (shared library, and static with the private libraries).
cmake_minimum_required(VERSION 3.20)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  message(STATUS "${what}: ok")
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

# Run a built program and require its success line.
function(run_prog what prog)
  run("${what}" ${prog})
  if(NOT last_output MATCHES "clink: all checks passed")
    message(FATAL_ERROR "${what} printed:\n${last_output}")
  endif()
endfunction()

set(prefix ${WORK_DIR}/prefix)
set(gen ${WORK_DIR}/gen)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${gen})

run("build the libraries" ${CMAKE_COMMAND} --build ${BUILD_DIR} --target kelvaro kelvaro_static)
run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# Every installed public header, included from C.
file(GLOB headers RELATIVE ${prefix}/include/kelvaro ${prefix}/include/kelvaro/*.h)
list(SORT headers)
if(NOT "kvr.h" IN_LIST headers)
  message(FATAL_ERROR "kvr.h is not installed in ${prefix}/include/kelvaro")
endif()
set(all "/* Every installed public header of the library. */\n")
foreach(h IN LISTS headers)
  string(APPEND all "#include \"${h}\"\n")
endforeach()
file(WRITE ${gen}/kelvaro_all.h "${all}")
message(STATUS "headers: ${headers}")

# find_package(Kelvaro)
run("configure the find_package project" ${CMAKE_COMMAND} -S ${SOURCE_DIR}/project
    -B ${WORK_DIR}/project -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${C_COMPILER}
    -DCMAKE_BUILD_TYPE=Release -DKVR_CLINK_GEN=${gen} -DKVR_CLINK_PROG=${SOURCE_DIR}/prog.c)
run("build the find_package project" ${CMAKE_COMMAND} --build ${WORK_DIR}/project)
run_prog("find_package, shared library" ${WORK_DIR}/project/prog_kelvaro)
run_prog("find_package, static library" ${WORK_DIR}/project/prog_kelvaro_static)

# pkg-config
find_program(PKG_CONFIG NAMES pkg-config pkgconf REQUIRED)
file(GLOB_RECURSE pcfile ${prefix}/*/kelvaro.pc)
if(NOT pcfile)
  message(FATAL_ERROR "kelvaro.pc is not installed under ${prefix}")
endif()
get_filename_component(pcdir ${pcfile} DIRECTORY)
get_filename_component(libdir ${pcdir} DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pcdir})
foreach(mode shared static)
  set(pcargs --cflags --libs kelvaro)
  if(mode STREQUAL "static")
    set(pcargs --static ${pcargs})
  endif()
  run("pkg-config ${mode}" ${PKG_CONFIG} ${pcargs})
  string(STRIP "${last_output}" flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  if(mode STREQUAL "static")
    # the archive itself instead of the shared library of the same name
    list(TRANSFORM flags REPLACE "^-lkelvaro$" "-l:libkelvaro.a")
  endif()
  set(exe ${WORK_DIR}/prog_pc_${mode})
  run("compile and link with pkg-config (${mode})" ${C_COMPILER} -std=c99 -Wall -Wextra -Werror
      -I${gen} ${SOURCE_DIR}/prog.c ${flags} -Wl,-rpath,${libdir} -o ${exe})
  run_prog("pkg-config, ${mode} library" ${exe})
endforeach()
