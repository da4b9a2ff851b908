# -Wnull-dereference is left out: at -O2 it fires inside libstdc++ and Asio
# (type-erased executors) on pointers that are never null.
# -Wmismatched-new-delete is off for the same reason: at -O2 GCC 12 pairs
# Asio's coroutine-frame allocation (aligned_alloc behind operator new) with
# the frame's sized operator delete and reports a mismatch that is not there.
function(quorvel_set_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
    -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough -Wno-mismatched-new-delete)
  if(QUORVEL_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# GCC 12 at -O3 (the Release build) reports two false positives, silenced in
# the files where they fire and nowhere else:
# - -Wrestrict inside std::char_traits::copy when a std::string is built by
#   operator+ or replace from a short literal (GCC bug 105329);
# - -Wuninitialized on the std::optional that the channel's receiver hands
#   out (runtime/channel.hpp, as inlined into session_saver.cpp).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  set_source_files_properties(
    src/base/atomic_file.cpp src/base/decode.cpp src/services/network/dns_message.cpp
    src/services/secret/secret.cpp src/services/snmp/snmp.cpp src/services/update/updater.cpp
    tools/asset_pack.cpp
    DIRECTORY ${CMAKE_SOURCE_DIR}
    PROPERTIES COMPILE_OPTIONS -Wno-restrict)
  set_source_files_properties(src/state/session_saver.cpp
    DIRECTORY ${CMAKE_SOURCE_DIR}
    PROPERTIES COMPILE_OPTIONS -Wno-uninitialized)
endif()

# The test programs in the Release build: the same -Wrestrict false positive,
# and -Wmaybe-uninitialized on std::vector and std::optional temporaries that
# GCC 12 at -O3 takes to be read before they are set, fire in a dozen test
# files' fixtures; the tests are silenced as a whole, in that build alone.
function(quorvel_quiet_release_test_warnings target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:-Wno-restrict -Wno-maybe-uninitialized>)
  endif()
endfunction()
