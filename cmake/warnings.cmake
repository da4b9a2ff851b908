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
