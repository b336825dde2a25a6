/*
 * Reads a standard-arc FST from any name the input layer accepts and refuses it at several stages:
 * a check of the raw byte layout before OpenFst parses it, the header's arc and FST type, then
 * OpenFst verification and a search for negative-weight input-epsilon cycles. Each refusal raises
 * the run-time error with the printable name. CastOrConvertToConstFst narrows the result to a
 * constant FST, reusing the object when it already is one.
 */
#include "zizizud/csrc/vorn-fst-io.h"

#include <utility>

#include "fst/verify.h"
#include "zizizud/csrc/fst-file-check.h"
#include "zizizud/csrc/vorn-io.h"
#include "zizizud/csrc/vorn-log.h"

namespace vornfst {

std::unique_ptr<fst::Fst<fst::StdArc>> ReadFstVornGeneric(std::string rxfilename) {
  // The empty name becomes '-', which the input layer and PrintableName treat alike.
  if (rxfilename.empty()) rxfilename = "-";
  Input input(rxfilename);
  SeekableInput seekable(input.Stream());
  std::istream &is = seekable.Stream();
  const std::string problem = CheckFstLayout(is, seekable.Size());
  if (!problem.empty()) {
    VORN_ERR << "Reading FST: " << PrintableName(rxfilename) << " is not a valid FST: " << problem;
  }
  fst::FstHeader header;
  if (!header.Read(is, rxfilename)) {
    VORN_ERR << "Reading FST: error reading FST header from " << PrintableName(rxfilename);
  }
  if (header.ArcType() != fst::StdArc::Type()) {
    VORN_ERR << "FST with arc type " << header.ArcType() << " is not supported.";
  }
  // Only these two types had their bodies checked above.
  const std::string &type = header.FstType();
  VORN_ASSERT(type == "vector" || type == "const");
  // The header already read is passed in, so Read takes it from the options instead of reading it
  // again from is.
  const fst::FstReadOptions options("<unspecified>", &header);
  std::unique_ptr<fst::Fst<fst::StdArc>> result(fst::Fst<fst::StdArc>::Read(is, options));
  if (result == nullptr) VORN_ERR << "Could not read fst from " << PrintableName(rxfilename);
  // Arcs to states that do not exist, invalid weights or false stored properties would
  // crash or mislead the algorithms later; OpenFst logs the reason.
  if (!fst::Verify(*result)) {
    VORN_ERR << "Reading FST: " << PrintableName(rxfilename) << " is not a valid FST";
  }
  // This runs only after Verify has accepted the FST, so every arc leads to an existing state.
  const std::string cycles = CheckNegativeEpsilonCycles(*result);
  if (!cycles.empty()) {
    VORN_ERR << "Reading FST: " << PrintableName(rxfilename) << " is not a valid FST: " << cycles;
  }
  return result;
}

std::unique_ptr<fst::ConstFst<fst::StdArc>> CastOrConvertToConstFst(
    std::unique_ptr<fst::Fst<fst::StdArc>> fst) {
  VORN_ASSERT(fst != nullptr);
  const std::string type = fst->Type();
  VORN_ASSERT(type == "vector" || type == "const");
  if (type == "const") {
    // The type string was checked to be const, so the object is downcast and its ownership passes
    // on without a copy.
    return std::unique_ptr<fst::ConstFst<fst::StdArc>>(
        static_cast<fst::ConstFst<fst::StdArc> *>(fst.release()));
  }
  // A vector FST is copied into a new constant FST; the argument is freed on return.
  return std::make_unique<fst::ConstFst<fst::StdArc>>(*fst);
}

}  // namespace vornfst
