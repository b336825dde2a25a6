# Hotwords: the graph of hotword token sequences that the transducer beam searches
# advance through, and the encoding of hotword lines into token ids.

add_library(trelvo-context-graph context-graph.cc)
target_include_directories(trelvo-context-graph PUBLIC ${PROJECT_SOURCE_DIR})

trelvo_add_test(context-graph-test SOURCES context-graph-test.cc LIBS trelvo-context-graph)

add_library(trelvo-hotwords hotwords-encoding.cc)
target_link_libraries(trelvo-hotwords PUBLIC trelvo-core tokmill)

trelvo_add_test(hotwords-encoding-test SOURCES hotwords-encoding-test.cc LIBS trelvo-hotwords)
