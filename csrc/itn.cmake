# Text post-processing with rule FSTs: inverse text normalisation (rule FSTs and
# archives) and the homophone replacer with its phrase matcher and its settings record.
# Below the recognizer core, whose implementation base owns these stages.
add_library(trelvo-text-normalizers
  homophone-replacer-config.cc
  homophone-replacer.cc
  phrase-matcher.cc
  rule-fst-normalizer.cc
)
target_include_directories(trelvo-text-normalizers PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(trelvo-text-normalizers
  PUBLIC trelvo-feature-config trelvo-runtime zizizud openfst::fst)

trelvo_generate_models(itn-test-fsts SCRIPT make-itn-fsts.py
  OUTPUTS copy-all.fst a-numbers.fst b-units.fst digits-only.fst rules.far hr-rule.fst
          one.fst two.fst three.fst numbers.far
  DEPENDS ${PROJECT_SOURCE_DIR}/testing/fstgen.py)
trelvo_add_test(text-normalizers-test
  SOURCES rule-fst-normalizer-test.cc phrase-matcher-test.cc homophone-replacer-test.cc
  LIBS trelvo-text-normalizers
  DEPENDS itn-test-fsts)

# trelvo-offline with rule FSTs, archives, the homophone replacer and decoding graphs,
# run on a generated CTC model.
trelvo_add_test(trelvo-offline-itn-test SOURCES trelvo-offline-itn-test.cc
  LIBS nlohmann_json::nlohmann_json LABELS program
  DEPENDS trelvo-offline ctc-test-models itn-test-fsts vorn-decoder-test-graphs
          hostile-test-fsts)
