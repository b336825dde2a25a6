# Feature front ends of the recognizer (normalisation, low-frame-rate stacking, MFCC and pitch).
add_library(trelvo-frontend
  arg-max.cc
  fa-feature-extractor.cc
  feature-normalize.cc
  lfr.cc
)
target_include_directories(trelvo-frontend PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(trelvo-frontend PUBLIC vorn-native-fbank trelvo-runtime)

foreach(name arg-max fa-feature-extractor feature-normalize lfr)
  trelvo_add_test(${name}-test SOURCES ${name}-test.cc LIBS trelvo-frontend)
endforeach()
