# Compiles one-line sources with exactly the include folders a layer's own target is built
# with: what the layer may include must compile, what it may not must fail for want of the
# header. So the build itself, not only the include check, keeps the layers apart.
#   cmake -DCXX=<compiler> -DLAYER=<name> "-DINCLUDES=<dir;dir...>" -DALLOWED=<h;h> \
#         -DFORBIDDEN=<h;h> -DWORK=<scratch folder> -P compile_probe.cmake
cmake_minimum_required(VERSION 3.20)
file(MAKE_DIRECTORY "${WORK}")
set(_failures "")
foreach(_kind ALLOWED FORBIDDEN)
  foreach(_h ${${_kind}})
    string(MAKE_C_IDENTIFIER "${LAYER}_${_h}" _id)
    set(_src "${WORK}/${_id}.cpp")
    file(WRITE "${_src}" "#include \"${_h}\"\nint main() { return 0; }\n")
    set(_args -std=c++20 -fsyntax-only)
    foreach(_d ${INCLUDES})
      list(APPEND _args "-I${_d}")
    endforeach()
    execute_process(COMMAND "${CXX}" ${_args} "${_src}" RESULT_VARIABLE _rc
                    OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
    if(_kind STREQUAL "ALLOWED" AND NOT _rc EQUAL 0)
      string(APPEND _failures "${LAYER}: ${_h} should compile:\n${_err}\n")
    elseif(_kind STREQUAL "FORBIDDEN")
      if(_rc EQUAL 0)
        string(APPEND _failures "${LAYER}: ${_h} compiled, but the layer may not see it\n")
      elseif(NOT _err MATCHES "${_h}: No such file")
        string(APPEND _failures "${LAYER}: ${_h} failed for another reason:\n${_err}\n")
      endif()
    endif()
  endforeach()
endforeach()
if(_failures)
  message(FATAL_ERROR "${_failures}")
endif()
message(STATUS "${LAYER}: allowed headers compile, forbidden ones are out of reach")
