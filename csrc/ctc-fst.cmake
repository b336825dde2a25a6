# CTC decoding in a decoding graph (--ctc.graph) over the vorn-decoder search.
add_library(trelvo-ctc-fst-decoder
  offline-ctc-fst-decoder.cc
)
target_include_directories(trelvo-ctc-fst-decoder PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(trelvo-ctc-fst-decoder PUBLIC trelvo-runtime vorn-decoder)

trelvo_add_test(offline-ctc-fst-decoder-test
  SOURCES offline-ctc-fst-decoder-test.cc
  LIBS trelvo-ctc-fst-decoder
  DEPENDS vorn-decoder-test-graphs zizizud-test-fsts)
