/*
 * Binds graph and max_active to flags under a child ParseOptions with the prefix "ctc", checks
 * only that a non-empty graph path exists, and renders both fields.
 */
#include "csrc/offline-ctc-fst-decoder-config.h"

#include "csrc/config-text.h"
#include "csrc/file-utils.h"
#include "csrc/log.h"
#include "csrc/parse-options.h"

namespace trelvo {

void OfflineCtcFstDecoderConfig::Register(ParseOptions *po) {
  ParseOptions ctc("ctc", po);
  ctc.Register("graph", &graph, "Path to H.fst, HL.fst, or HLG.fst");
  ctc.Register("max-active", &max_active,
               "Decoder max active states.  Larger->slower; more accurate");
}

bool OfflineCtcFstDecoderConfig::Validate() const {
  // An empty graph passes. max_active is not checked here; the decoder refuses values of 20 or
  // below when it is built.
  if (!graph.empty() && !FileExists(graph)) {
    TRELVO_LOGE("graph: '%s' does not exist", graph.c_str());
    return false;
  }
  return true;
}

std::string OfflineCtcFstDecoderConfig::ToString() const {
  return RecordText("OfflineCtcFstDecoderConfig",
                    {Field("graph", graph), Field("max_active", max_active)});
}

}  // namespace trelvo
