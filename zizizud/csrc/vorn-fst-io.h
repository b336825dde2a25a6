// Reading the OpenFst binary FSTs named on the command line (rule FSTs, the FSTs of
// rule archives, LODR FSTs), through the vornfst input layer, so that a name may also
// be standard input, a file at a byte offset or a command pipe. Errors raise the
// vornfst run-time error (vorn-log.h).
#ifndef ZIZIZUD_CSRC_VORN_FST_IO_H_
#define ZIZIZUD_CSRC_VORN_FST_IO_H_

#include <memory>
#include <string>

#include "fst/const-fst.h"
#include "fst/fst.h"

namespace vornfst {

// Reads an FST of standard (tropical) arcs, of any FST type the OpenFst registry knows
// for them ("vector" and "const" at least). An empty name means standard input.
std::unique_ptr<fst::Fst<fst::StdArc>> ReadFstVornGeneric(std::string rxfilename);

// A "const" FST is returned as it is; a "vector" FST is copied into a new constant FST.
// Any other FST type raises an error.
std::unique_ptr<fst::ConstFst<fst::StdArc>> CastOrConvertToConstFst(
    std::unique_ptr<fst::Fst<fst::StdArc>> fst);

}  // namespace vornfst

#endif  // ZIZIZUD_CSRC_VORN_FST_IO_H_
