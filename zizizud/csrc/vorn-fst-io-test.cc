/*
 * Tests the FST reader against fixture files: both FST types, byte-offset names, command pipes and
 * standard input, the exact error text for wrong arc types and unreadable or damaged files, and
 * the narrowing to a constant FST. Failures are seen through the run-time error, which ReadError
 * turns into text, so each expectation matches the end or a part of the message.
 */
#include "zizizud/csrc/vorn-fst-io.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "fst/const-fst.h"
#include "fst/invert.h"
#include "fst/vector-fst.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/test-utils.h"
#include "zizizud/csrc/lattice-weight.h"

namespace vornfst {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using trelvo::testing::ReadTextFile;
using trelvo::testing::TempDir;
using trelvo::testing::WriteTextFile;

const std::string kDir = TRELVO_TEST_MODELS_DIR "/zizizud-test-fsts/";

// Returns the message of the error raised while reading name, or a marker text when reading
// succeeds, so string matchers can check the outcome.
std::string ReadError(const std::string &name) {
  try {
    ReadFstVornGeneric(name);
  } catch (const std::runtime_error &e) {
    return e.what();
  }
  return "(no error)";
}

// The copy-ab test FST: 0 -a:a/0.5-> 1, 1 -b:b/0.25-> 1, final 1 with 0.125.
void ExpectCopyAb(const fst::Fst<fst::StdArc> &f) {
  // Checking the first arc of state 0 and the final weight of state 1 is enough to tell this
  // fixture from the others; 97 is the character code of 'a'.
  ASSERT_EQ(f.Start(), 0);
  fst::ArcIterator<fst::Fst<fst::StdArc>> it(f, 0);
  ASSERT_FALSE(it.Done());
  EXPECT_EQ(it.Value().ilabel, 97);
  EXPECT_EQ(it.Value().weight, fst::TropicalWeight(0.5));
  EXPECT_EQ(f.Final(1), fst::TropicalWeight(0.125));
}

TEST(ReadFstVornGenericTest, ReadsVectorAndConstFiles) {
  const auto vec = ReadFstVornGeneric(kDir + "copy-ab.fst");
  EXPECT_EQ(vec->Type(), "vector");
  ExpectCopyAb(*vec);
  const auto con = ReadFstVornGeneric(kDir + "copy-ab-const.fst");
  EXPECT_EQ(con->Type(), "const");
  ExpectCopyAb(*con);
}

TEST(ReadFstVornGenericTest, ReadsFromAByteOffset) {
  TempDir dir;
  const std::string fst_bytes = ReadTextFile(kDir + "copy-ab-const.fst");
  // The FST sits after a prefix of '#' bytes and before trailing text; the ':offset' suffix skips
  // the prefix, and the trailing bytes must not make the read fail.
  for (std::size_t prefix : {std::size_t{17}, std::size_t{4000}}) {
    const std::string path = dir.File("packed" + std::to_string(prefix));
    WriteTextFile(path, std::string(prefix, '#') + fst_bytes + "trailing");
    ExpectCopyAb(*ReadFstVornGeneric(path + ":" + std::to_string(prefix)));
  }
}

TEST(ReadFstVornGenericTest, ReadsACommandPipe) {
  ExpectCopyAb(*ReadFstVornGeneric("cat " + kDir + "copy-ab.fst |"));
  ExpectCopyAb(*ReadFstVornGeneric("cat " + kDir + "copy-ab-const.fst |"));
}

TEST(ReadFstVornGenericTest, EmptyNameAndDashReadStandardInput) {
  for (const char *name : {"", "-"}) {
    // stdin is reopened on the fixture for each name, and std::cin is cleared because the previous
    // read may have left it at end of file.
    ASSERT_NE(std::freopen((kDir + "copy-ab.fst").c_str(), "rb", stdin), nullptr);
    std::cin.clear();
    ExpectCopyAb(*ReadFstVornGeneric(name));
  }
}

TEST(ReadFstVornGenericTest, RefusesOtherArcTypes) {
  // A log-arc fixture is refused by the header's arc type test before its body is parsed.
  EXPECT_THAT(ReadError(kDir + "copy-ab-log.fst"),
              EndsWith("[E] FST with arc type log is not supported."));
  TempDir dir;
  // A one-state lattice written with its own arc type checks that the message names that type.
  Lattice lattice;
  lattice.AddState();
  lattice.SetStart(0);
  lattice.SetFinal(0, LatticeWeight::One());
  ASSERT_TRUE(lattice.Write(dir.File("lattice.fst")));
  EXPECT_THAT(ReadError(dir.File("lattice.fst")),
              EndsWith("[E] FST with arc type lattice4 is not supported."));
}

TEST(ReadFstVornGenericTest, ReportsUnreadableInputs) {
  TempDir dir;
  // The space in the name makes PrintableName quote it in the message.
  WriteTextFile(dir.File("my rules.fst"), "not an fst at all");
  EXPECT_THAT(ReadError(dir.File("my rules.fst")),
              EndsWith("[E] Reading FST: error reading FST header from '" +
                       dir.File("my rules.fst") + "'"));
  const std::string truncated = ReadTextFile(kDir + "copy-ab.fst");
  // Cutting the last 8 bytes keeps the header but leaves the body incomplete, which must give the
  // 'Could not read' message.
  WriteTextFile(dir.File("cut.fst"), truncated.substr(0, truncated.size() - 8));
  EXPECT_THAT(ReadError(dir.File("cut.fst")),
              EndsWith("[E] Could not read fst from " + dir.File("cut.fst")));
  EXPECT_THAT(ReadError(dir.File("missing.fst")),
              EndsWith("[E] Error opening input stream " + dir.File("missing.fst")));
  // 'ark:x' is classified as no readable input, so Input's constructor raises before any FST code
  // runs.
  EXPECT_THAT(ReadError("ark:x"), EndsWith("Error opening input stream ark:x"));
}

// What the layout checks walk besides states and arcs: symbol tables, and the padding of
// aligned constant FSTs, also inside a file at an offset (a multiple of the alignment, as
// in the archives that hold them).
TEST(ReadFstVornGenericTest, ReadsSymbolTablesAndAlignedConstFsts) {
  TempDir dir;
  fst::StdVectorFst f;
  f.AddState();
  f.AddState();
  f.SetStart(0);
  f.AddArc(0, fst::StdArc(1, 2, 0.5, 1));
  f.SetFinal(1, 0.25);
  fst::SymbolTable symbols("letters");
  symbols.AddSymbol("<eps>", 0);
  symbols.AddSymbol("a", 1);
  symbols.AddSymbol("b", 2);
  f.SetInputSymbols(&symbols);
  f.SetOutputSymbols(&symbols);
  ASSERT_TRUE(f.Write(dir.File("symbols.fst")));
  fst::FstWriteOptions aligned;
  aligned.align = true;
  std::ofstream os(dir.File("aligned.fst"), std::ios::binary);
  // Writing through a stream with align set makes the constant FST carry padding between its
  // parts, which the layout check must walk.
  ASSERT_TRUE(fst::StdConstFst(f).Write(os, aligned));
  os.close();
  WriteTextFile(dir.File("offset.fst"),
                std::string(32, 'x') + ReadTextFile(dir.File("aligned.fst")));
  for (const std::string &name :
       {dir.File("symbols.fst"), dir.File("aligned.fst"), dir.File("offset.fst") + ":32"}) {
    const auto read = ReadFstVornGeneric(name);
    // Symbol tables must survive all three forms; id 2 maps to 'b' as added above.
    ASSERT_NE(read->InputSymbols(), nullptr) << name;
    EXPECT_EQ(read->InputSymbols()->Find(2), "b") << name;
    EXPECT_EQ(read->Final(1), fst::TropicalWeight(0.25)) << name;
  }
}

// Damaged and hostile FSTs are refused in every input form, before OpenFst allocates
// what they declare or an algorithm follows an arc to a state that does not exist.
TEST(ReadFstVornGenericTest, RefusesHostileFstsInEveryInputForm) {
  // Each damaged file is read directly, at offset 10 inside a copy, through cat and on standard
  // input, and every message must carry the right printable name.
  const std::string hostile = TRELVO_TEST_MODELS_DIR "/hostile-test-fsts/";
  TempDir dir;
  const struct {
    const char *file;
    const char *problem;
  } cases[] = {
      {"arc-past-last-state.fst", " is not a valid FST"},
      {"arc-past-last-state-const.fst", " is not a valid FST"},
      {"vector-huge-arc-count.fst", " is not a valid FST: state 0 of the FST declares"},
      {"const-more-states.fst", " is not a valid FST: the FST header declares 100000 states"},
      {"const-arcs-outside.fst", " is not a valid FST: state 0 of the FST has arcs 0 to 300"},
      {"long-type-name.fst", " is not a valid FST: the FST header declares a type name"},
      {"negative-epsilon-cycle.fst",
       " is not a valid FST: arc 255 of state 0 has the negative weight -1 on a cycle of input "
       "epsilons"},
  };
  for (const auto &c : cases) {
    const std::string path = hostile + c.file;
    const std::string offset = dir.File(c.file);
    // The ten-character prefix matches the ':10' suffix used below.
    WriteTextFile(offset, "0123456789" + ReadTextFile(path));
    EXPECT_THAT(ReadError(path), HasSubstr("Reading FST: " + path + c.problem)) << c.file;
    EXPECT_THAT(ReadError(offset + ":10"), HasSubstr(offset + ":10" + c.problem)) << c.file;
    EXPECT_THAT(ReadError("cat " + path + " |"), HasSubstr(c.problem)) << c.file;
    ASSERT_NE(std::freopen(path.c_str(), "rb", stdin), nullptr);
    std::cin.clear();
    // On standard input the name is printed as 'standard input'.
    EXPECT_THAT(ReadError("-"), HasSubstr("standard input" + std::string(c.problem))) << c.file;
  }
  // A valid fixture from the same directory must read, so the refusals above come from the damage
  // in each file.
  EXPECT_NO_THROW(ReadFstVornGeneric(hostile + "copy-all.fst"));
}

TEST(CastOrConvertToConstFstTest, KeepsConstAndConvertsVector) {
  auto con = ReadFstVornGeneric(kDir + "copy-ab-const.fst");
  // The address is kept so that returning the same object, not a copy, can be checked.
  const fst::Fst<fst::StdArc> *address = con.get();
  const auto same = CastOrConvertToConstFst(std::move(con));
  EXPECT_EQ(same.get(), address);

  const auto converted = CastOrConvertToConstFst(ReadFstVornGeneric(kDir + "copy-ab.fst"));
  EXPECT_EQ(converted->Type(), "const");
  ExpectCopyAb(*converted);
}

TEST(CastOrConvertToConstFstTest, RefusesOtherFstTypes) {
  fst::StdVectorFst vec;
  vec.AddState();
  vec.SetStart(0);
  std::string error;
  try {
    // InvertFst has a type that is neither vector nor const, so the assertion fails and its
    // message contains the condition text with both type strings.
    CastOrConvertToConstFst(std::make_unique<fst::InvertFst<fst::StdArc>>(vec));
  } catch (const std::runtime_error &e) {
    error = e.what();
  }
  EXPECT_THAT(error, HasSubstr("Check failed!\nx: "));
  EXPECT_THAT(error, HasSubstr("\"vector\""));
  EXPECT_THAT(error, HasSubstr("\"const\""));
}

}  // namespace
}  // namespace vornfst
