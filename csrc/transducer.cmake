# Transducer recognition: the stateless transducer model, its greedy and modified beam
# searches, language-model rescoring with LODR, and the transducer recognizer.

# Numeric helpers of the beam searches (also usable by other families' candidate lists).
add_library(trelvo-search-math log-softmax.cc topk-index.cc)
target_include_directories(trelvo-search-math PUBLIC ${PROJECT_SOURCE_DIR})

# What every transducer decoder shares: the decoder interface and result
# (offline-transducer-decoder.h), search paths and the packed encoder output.
add_library(trelvo-transducer-decoder hypothesis.cc packed-sequence.cc)
target_link_libraries(trelvo-transducer-decoder PUBLIC trelvo-search-math trelvo-runtime)

foreach(name log-softmax topk-index)
  trelvo_add_test(${name}-test SOURCES ${name}-test.cc LIBS trelvo-search-math)
endforeach()
foreach(name hypothesis packed-sequence)
  trelvo_add_test(${name}-test SOURCES ${name}-test.cc LIBS trelvo-transducer-decoder)
endforeach()
