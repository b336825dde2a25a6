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

# What the stateless and NeMo transducer recognizers share: the padded feature batch, the
# conversion of decoder results and the hotwords of the file and of single streams.
add_library(trelvo-transducer-recognizer-common offline-recognizer-transducer-common.cc)
target_link_libraries(trelvo-transducer-recognizer-common PUBLIC
  trelvo-core trelvo-hotwords trelvo-context-graph trelvo-pad-sequence trelvo-transducer-decoder)
trelvo_add_test(offline-recognizer-transducer-common-test
  SOURCES offline-recognizer-transducer-common-test.cc LIBS trelvo-transducer-recognizer-common)
