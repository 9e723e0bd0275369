# Runs the include check on small fixture trees: each forbidden include must fail it with its own
# line, the clean tree must pass.
#   cmake -P check_includes_selftest.cmake
cmake_minimum_required(VERSION 3.25)

set(_here "${CMAKE_CURRENT_LIST_DIR}")
# fixture | expected result (0 pass, 1 fail) | a line the output must hold
set(_cases
  "clean|0|6 sources checked, none crosses a boundary"
  "hardware_from_driver|1|driver/src/capture.cpp: includes hardware/machine.h: a header of hardware/, which driver may not use"
  "driver_src_from_kavpci|1|kavpci/src/device.cpp: includes internal.h: a private header of another layer (driver/src/internal.h)"
  "kernel_from_kavpci|1|kavpci/src/device.cpp: includes nt/kernel.h: a header of nt/, which kavpci may not use"
  "registry_from_slider|1|slider/src/StrataModel.cpp: includes registry/registry.h: a header of registry/, which slider may not use")

set(_failures 0)
foreach(c ${_cases})
  string(REPLACE "|" ";" parts "${c}")
  list(GET parts 0 fixture)
  list(GET parts 1 expected_rc)
  list(GET parts 2 expected_line)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DROOT=${_here}/fixtures/${fixture} -P ${_here}/check_includes.cmake
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(out "${out}${err}")
  if(NOT rc EQUAL 0)
    set(rc 1)
  endif()
  string(FIND "${out}" "${expected_line}" at)
  if(NOT rc EQUAL expected_rc OR at EQUAL -1)
    message("${fixture}: expected result ${expected_rc} with \"${expected_line}\", got ${rc}:\n${out}")
    math(EXPR _failures "${_failures} + 1")
  endif()
endforeach()

if(_failures GREATER 0)
  message(FATAL_ERROR "${_failures} fixture(s) not judged as expected")
endif()
list(LENGTH _cases n)
message("include check: ${n} fixtures judged as expected")
