# Coverage-guided fuzzing (libFuzzer). With TOVAK_FUZZ the whole project is
# compiled for fuzzing (coverage instrumentation, AddressSanitizer, UBSan)
# and every fuzz/<name>_fuzz.cpp becomes a target <name>_fuzz linked with
# libFuzzer; `fuzz_targets` builds them all. Needs clang: configure a build
# directory of its own, e.g.
#   cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DTOVAK_FUZZ=ON
# scripts/fuzz.sh builds and runs them.
option(TOVAK_FUZZ "Build the libFuzzer targets (clang only)" OFF)

if(TOVAK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TOVAK_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++)")
  endif()
  # Compile flags are set for the whole directory here, at the end of the
  # top-level file, so that every target defined above gets them too.
  string(APPEND CMAKE_CXX_FLAGS
         " -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
         " -fno-omit-frame-pointer")
  string(APPEND CMAKE_EXE_LINKER_FLAGS " -fsanitize=address,undefined")

  file(GLOB FUZZ_SRC CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*_fuzz.cpp)
  set(FUZZ_TARGETS)
  foreach(src ${FUZZ_SRC})
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PRIVATE tovak_run)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    list(APPEND FUZZ_TARGETS ${name})
  endforeach()
  add_custom_target(fuzz_targets DEPENDS ${FUZZ_TARGETS})
endif()
