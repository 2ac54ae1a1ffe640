# mp2dec_core: the input layer (tags, RIFF/RF64, pipes) and the decoding driver with its frame
# confirmation, on the public interface of the library. Included by tools/CMakeLists.txt and by
# the fuzz build (which links the instrumented static library instead of the shared one).
if(NOT TARGET mp2dec_core)
  set(mp2dec_core_dir ${CMAKE_CURRENT_LIST_DIR})
  add_library(mp2dec_core STATIC
    ${mp2dec_core_dir}/input.cpp
    ${mp2dec_core_dir}/stream_decoder.cpp
    ${mp2dec_core_dir}/stream_summary.cpp
    ${mp2dec_core_dir}/text.cpp)
  target_include_directories(mp2dec_core PUBLIC ${mp2dec_core_dir})
  # The rule of what is Layer II audio, shared with the GStreamer element and the Python module.
  target_include_directories(mp2dec_core PRIVATE ${PROJECT_SOURCE_DIR}/integrations)
  target_compile_options(mp2dec_core PRIVATE ${MP2L2DEC_WARNINGS})
  if(NOT DEFINED MP2DEC_CORE_DECODER)
    set(MP2DEC_CORE_DECODER mp2l2dec)
  endif()
  target_link_libraries(mp2dec_core PUBLIC ${MP2DEC_CORE_DECODER})
endif()
