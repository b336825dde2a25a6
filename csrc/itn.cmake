# Text post-processing with rule FSTs: inverse text normalisation (rule FSTs and
# archives) and the homophone replacer with its phrase matcher.
add_library(trelvo-text-normalizers
  homophone-replacer.cc
  phrase-matcher.cc
  rule-fst-normalizer.cc
)
target_include_directories(trelvo-text-normalizers PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(trelvo-text-normalizers PUBLIC trelvo-runtime zizizud openfst::fst)

trelvo_generate_models(itn-test-fsts SCRIPT make-itn-fsts.py
  OUTPUTS copy-all.fst a-numbers.fst b-units.fst digits-only.fst rules.far hr-rule.fst
  DEPENDS ${PROJECT_SOURCE_DIR}/testing/fstgen.py)
trelvo_add_test(text-normalizers-test
  SOURCES rule-fst-normalizer-test.cc phrase-matcher-test.cc homophone-replacer-test.cc
  LIBS trelvo-text-normalizers
  DEPENDS itn-test-fsts)
