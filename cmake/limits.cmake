# The shared limits: src/base/limits.json is the one place they are written.
# This writes generated/base/limits.hpp from it at configure time (and again
# whenever the file changes); the front end imports the JSON itself.
set(QUORVEL_LIMITS_JSON ${PROJECT_SOURCE_DIR}/src/base/limits.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QUORVEL_LIMITS_JSON})
file(READ ${QUORVEL_LIMITS_JSON} quorvel_limits_text)
string(JSON quorvel_limit_count LENGTH "${quorvel_limits_text}")
math(EXPR quorvel_limit_last "${quorvel_limit_count} - 1")
foreach(index RANGE ${quorvel_limit_last})
  string(JSON key MEMBER "${quorvel_limits_text}" ${index})
  string(JSON value GET "${quorvel_limits_text}" ${key})
  if(NOT value MATCHES "^[0-9]+$")
    message(FATAL_ERROR "limits.json: ${key} must be a whole number, not ${value}")
  endif()
  set(QUORVEL_LIMIT_${key} ${value})
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/src/base/limits.hpp.in ${CMAKE_BINARY_DIR}/generated/base/limits.hpp @ONLY)
set(QUORVEL_GENERATED_INCLUDE ${CMAKE_BINARY_DIR}/generated)
