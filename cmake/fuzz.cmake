# libFuzzer targets for the parsers that read bytes from the kernel or the
# network. They exist only with -DQUORVEL_FUZZ=ON and clang as the C++
# compiler; each target compiles the parser sources it needs itself, so the
# fuzzer's coverage instrumentation reaches them and nothing else of the core
# has to build under clang:
#
#   cmake -S . -B /tmp/build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
#         -DQUORVEL_FUZZ=ON -DQUORVEL_BUILD_APP=OFF -DQUORVEL_BUILD_TESTS=OFF
#   cmake --build /tmp/build-fuzz --target fuzz_neighbors
#   /tmp/build-fuzz/fuzz_neighbors -max_total_time=60
#
# Include this file after cmake/warnings.cmake and find_package(Boost).
option(QUORVEL_FUZZ "Build the libFuzzer targets (needs clang)" OFF)

# quorvel_add_fuzzer(<name> SOURCES <harness.cpp> <parser sources...>)
function(quorvel_add_fuzzer name)
  cmake_parse_arguments(FUZZER "" "" "SOURCES" ${ARGN})
  add_executable(${name} ${FUZZER_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${QUORVEL_GENERATED_INCLUDE})
  target_link_libraries(${name} PRIVATE Boost::headers)
  target_compile_options(${name} PRIVATE
    -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  quorvel_set_warnings(${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()

if(QUORVEL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(WARNING "QUORVEL_FUZZ needs clang as the C++ compiler "
                    "(-DCMAKE_CXX_COMPILER=clang++); the fuzz targets are left out")
  else()
    quorvel_add_fuzzer(fuzz_neighbors SOURCES
      ${PROJECT_SOURCE_DIR}/tests/fuzz/fuzz_neighbors.cpp
      ${PROJECT_SOURCE_DIR}/src/services/probe/neighbors.cpp
      ${PROJECT_SOURCE_DIR}/src/services/probe/oui.cpp)
    # The DNS walker expands names through c-ares and makes text valid UTF-8.
    pkg_check_modules(FUZZ_CARES REQUIRED IMPORTED_TARGET libcares)
    quorvel_add_fuzzer(fuzz_dns_message SOURCES
      ${PROJECT_SOURCE_DIR}/tests/fuzz/fuzz_dns_message.cpp
      ${PROJECT_SOURCE_DIR}/src/services/network/dns_message.cpp
      ${PROJECT_SOURCE_DIR}/src/base/json.cpp)
    target_link_libraries(fuzz_dns_message PRIVATE PkgConfig::FUZZ_CARES nlohmann_json::nlohmann_json)
    # The DNS query's rendering of an answer section, on top of the walker.
    pkg_check_modules(FUZZ_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
    quorvel_add_fuzzer(fuzz_dns_answer SOURCES
      ${PROJECT_SOURCE_DIR}/tests/fuzz/fuzz_dns_answer.cpp
      ${PROJECT_SOURCE_DIR}/src/services/dns/records.cpp
      ${PROJECT_SOURCE_DIR}/src/services/network/dns_message.cpp
      ${PROJECT_SOURCE_DIR}/src/base/json.cpp)
    target_link_libraries(fuzz_dns_answer PRIVATE PkgConfig::FUZZ_CARES PkgConfig::FUZZ_GLIB nlohmann_json::nlohmann_json)
    quorvel_add_fuzzer(fuzz_http_head SOURCES
      ${PROJECT_SOURCE_DIR}/tests/fuzz/fuzz_http_head.cpp
      ${PROJECT_SOURCE_DIR}/src/services/http/head.cpp)
    quorvel_add_fuzzer(fuzz_snmp_ber SOURCES
      ${PROJECT_SOURCE_DIR}/tests/fuzz/fuzz_snmp_ber.cpp
      ${PROJECT_SOURCE_DIR}/src/services/snmp/ber.cpp
      ${PROJECT_SOURCE_DIR}/src/base/json.cpp)
    target_link_libraries(fuzz_snmp_ber PRIVATE nlohmann_json::nlohmann_json)
  endif()
endif()
