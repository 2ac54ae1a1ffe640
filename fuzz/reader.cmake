# The fuzz target of the reader (fuzz_reader.cpp), on mp2l2dec_reader and its internals. Included
# by fuzz/CMakeLists.txt, where it is a libFuzzer program on the instrumented static library, and
# by tests/regressions/CMakeLists.txt, where a replay main runs it over the seeds and the kept
# inputs in every test build.
set(fuzz_dir ${PROJECT_SOURCE_DIR}/fuzz)
if(NOT TARGET mp2l2dec_reader)
  return()
endif()
if(MP2L2DEC_BUILD_FUZZ)
  add_executable(mp2l2dec_fuzz_reader ${fuzz_dir}/fuzz_reader.cpp)
  target_link_libraries(mp2l2dec_fuzz_reader PRIVATE mp2l2dec_reader_internal mp2l2dec_internal)
  target_compile_options(mp2l2dec_fuzz_reader PRIVATE ${MP2L2DEC_WARNINGS} -fno-sanitize-coverage=trace-cmp)
  target_link_options(mp2l2dec_fuzz_reader PRIVATE -fsanitize=fuzzer)
  add_dependencies(mp2l2dec_fuzz_targets mp2l2dec_fuzz_reader)
else()
  add_executable(mp2l2dec_replay_reader ${fuzz_dir}/fuzz_reader.cpp ${fuzz_dir}/replay_main.cpp)
  target_link_libraries(mp2l2dec_replay_reader PRIVATE mp2l2dec_reader_internal mp2l2dec_internal)
  target_compile_options(mp2l2dec_replay_reader PRIVATE ${MP2L2DEC_WARNINGS})
  file(GLOB kept CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/regressions/reader/*)
  if(kept)
    add_test(NAME regressions_reader COMMAND mp2l2dec_replay_reader ${PROJECT_SOURCE_DIR}/tests/regressions/reader)
  endif()
  add_test(NAME fuzz_seeds_reader COMMAND mp2l2dec_replay_reader ${fuzz_dir}/seeds)
endif()
