# Feature front ends of the recognizer (normalisation, low-frame-rate stacking, MFCC and pitch).
add_library(trelvo-frontend
  arg-max.cc
  fa-feature-extractor.cc
  feature-normalize.cc
  lfr.cc
)
target_include_directories(trelvo-frontend PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(trelvo-frontend PUBLIC vorn-native-fbank trelvo-runtime)
# The per-feature normalisation passes over every frame of every utterance. At -O2 GCC
# leaves loops of unknown length scalar; its dynamic cost model vectorises the column
# loops. Each column keeps its own sums in frame order, so the values do not change.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set_source_files_properties(feature-normalize.cc PROPERTIES
    COMPILE_OPTIONS -fvect-cost-model=dynamic)
endif()

foreach(name arg-max fa-feature-extractor feature-normalize lfr)
  trelvo_add_test(${name}-test SOURCES ${name}-test.cc LIBS trelvo-frontend)
endforeach()
