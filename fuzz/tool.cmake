# The fuzz target of mp2dec's input layer and frame selection (fuzz_tool.cpp), on mp2dec_core.
# Included by fuzz/CMakeLists.txt, where it is a libFuzzer program on the instrumented static
# library (the tools are not built there), and by tests/regressions/CMakeLists.txt, where a replay
# main runs it over the seeds and the kept inputs in every test build.
set(fuzz_dir ${PROJECT_SOURCE_DIR}/fuzz)
if(MP2L2DEC_BUILD_FUZZ AND NOT TARGET mp2dec_core)
  set(MP2DEC_CORE_DECODER mp2l2dec_internal)
  include(${PROJECT_SOURCE_DIR}/tools/mp2dec/core.cmake)
  add_executable(mp2l2dec_fuzz_tool ${fuzz_dir}/fuzz_tool.cpp)
  target_link_libraries(mp2l2dec_fuzz_tool PRIVATE mp2dec_core)
  target_compile_options(mp2l2dec_fuzz_tool PRIVATE ${MP2L2DEC_WARNINGS} -fno-sanitize-coverage=trace-cmp)
  target_link_options(mp2l2dec_fuzz_tool PRIVATE -fsanitize=fuzzer)
  add_dependencies(mp2l2dec_fuzz_targets mp2l2dec_fuzz_tool)
elseif(TARGET mp2dec_core)
  add_executable(mp2l2dec_replay_tool ${fuzz_dir}/fuzz_tool.cpp ${fuzz_dir}/replay_main.cpp)
  target_link_libraries(mp2l2dec_replay_tool PRIVATE mp2dec_core)
  target_compile_options(mp2l2dec_replay_tool PRIVATE ${MP2L2DEC_WARNINGS})
  file(GLOB kept CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/regressions/tool/*)
  if(kept)
    add_test(NAME regressions_tool COMMAND mp2l2dec_replay_tool ${PROJECT_SOURCE_DIR}/tests/regressions/tool)
  endif()
  add_test(NAME fuzz_seeds_tool COMMAND mp2l2dec_replay_tool ${fuzz_dir}/seeds)
endif()
