/*
 * Tests the logging macros, the classification and splitting of names, shell quoting, and the
 * Input class over files, offsets, pipes and standard input. ErrorOf turns a raised run-time error
 * into its message so expectations can match its start (source location) and end (level tag and
 * text). The InputTest fixture writes a 313-byte file, ten digits, 300 'x' bytes and END, so the
 * byte read at an offset shows where the stream stands.
 */
#include "zizizud/csrc/vorn-io.h"

#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/test-utils.h"
#include "zizizud/csrc/vorn-log.h"

namespace vornfst {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using trelvo::testing::TempDir;
using trelvo::testing::WriteTextFile;

std::string ErrorOf(const std::function<void()> &f) {
  try {
    f();
  } catch (const std::runtime_error &e) {
    return e.what();
  }
  return "(no error)";
}

std::string ReadAll(std::istream &is) {
  return std::string(std::istreambuf_iterator<char>(is), std::istreambuf_iterator<char>());
}

TEST(VornLoggerTest, ErrorRaisesLocationLevelAndMessage) {
  const std::string text = ErrorOf([] { VORN_ERR << "bad " << 7; });
  // The message begins with file and function; inside a lambda the function is operator().
  EXPECT_THAT(text, StartsWith("zizizud/csrc/vorn-io-test.cc:operator():"));
  EXPECT_THAT(text, EndsWith("\n[E] bad 7"));
}

TEST(VornLoggerTest, InformationAndWarningsAreDiscarded) {
  ::testing::internal::CaptureStderr();
  // Only errors raise; information and warnings also leave standard error empty.
  EXPECT_NO_THROW(VORN_LOG << "info");
  EXPECT_NO_THROW(VORN_WARN << "warning");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(VornLoggerTest, FailedCheckNamesTheCondition) {
  const int f = 1;
  // The message ends with the failed condition as written in the source.
  EXPECT_THAT(ErrorOf([&] { VORN_ASSERT(f == 2); }), EndsWith("[E] Check failed!\nx: f == 2"));
  EXPECT_EQ(ErrorOf([&] { VORN_ASSERT(f == 1); }), "(no error)");
}

TEST(ClassifyRxfilenameTest, Kinds) {
  // Expectations follow the order of ClassifyRxfilename's tests: leading '|' before trailing '|',
  // surrounding space, table specifiers, a final ':digits' offset, then any other '|'. '123' and
  // '12:ab3' are plain files because no ':' directly precedes their last run of digits.
  const struct {
    const char *name;
    InputKind kind;
  } cases[] = {
      {"", kStandardInput},
      {"-", kStandardInput},
      {"|gunzip -c x", kNoInput},
      {"gunzip -c rules.fst.gz |", kPipeInput},
      {" rules.fst", kNoInput},
      {"rules.fst ", kNoInput},
      {"ark:x", kNoInput},
      {"scp:list.scp", kNoInput},
      {"ark,t:x", kNoInput},
      {"s,ark:x", kNoInput},
      {"t,ark:x", kFileInput},            // only names beginning with 'a' or 's' are tested
      {"ark,scp:a.ark,a.scp", kNoInput},  // write side, with the comma it needs
      {"ark,scp:a.ark", kFileInput},      // two kind words on the read side
      {"ark,ark:x", kFileInput},          // repeated kind word
      {"scp,ark:a,b", kFileInput},        // "scp" before "ark"
      {"abc:x", kFileInput},
      {"rules.fst:1024", kOffsetFileInput},
      {"s:12", kOffsetFileInput},
      {"123", kFileInput},
      {"12:ab3", kFileInput},
      {"a|b", kNoInput},
      {"rules.fst", kFileInput},
      {"my rules.fst", kFileInput},
  };
  for (const auto &c : cases) EXPECT_EQ(ClassifyRxfilename(c.name), c.kind) << c.name;
}

TEST(SplitFilenameTest, NameAndOffset) {
  std::string name;
  int64_t offset = -1;
  // The split is at the last colon, so a colon inside the file name stays in it.
  SplitFilename("a:b.fst:1024", &name, &offset);
  EXPECT_EQ(name, "a:b.fst");
  EXPECT_EQ(offset, 1024);
  // Whitespace after the digits is accepted.
  SplitFilename("x.fst:12 ", &name, &offset);
  EXPECT_EQ(offset, 12);
}

TEST(SplitFilenameTest, RefusesBadOffsets) {
  std::string name;
  int64_t offset = 0;
  // A negative number, trailing letters, an empty number and an out-of-range one all raise the
  // same error.
  for (const char *bad : {"x.fst:-1", "x.fst:12a", "x.fst:", "x.fst:99999999999999999999"}) {
    EXPECT_THAT(ErrorOf([&] { SplitFilename(bad, &name, &offset); }),
                HasSubstr(std::string("Cannot get offset from filename ") + bad +
                          " (possibly you compiled in 32-bit and have a >32-bit byte offset "
                          "into a file; you'll have to compile 64-bit."))
        << bad;
  }
  // A name without a colon fails the assertion instead of the offset error.
  EXPECT_THAT(ErrorOf([&] { SplitFilename("x.fst", &name, &offset); }),
              EndsWith("x: pos != std::string::npos"));
}

TEST(PrintableNameTest, QuotesWhenNeeded) {
  const struct {
    const char *name;
    const char *printed;
  } cases[] = {
      {"", "standard input"},
      {"-", "standard input"},
      {"dir/rules_1.fst", "dir/rules_1.fst"},
      {"my rules.fst", "'my rules.fst'"},
      {"it's.fst", "\"it's.fst\""},
      {"it's $x", "'it'\\''s $x'"},
      {"caf\xc3\xa9", "'caf\xc3\xa9'"},
  };
  // Names made only of letters, digits and the allowed punctuation stay bare; a single quote
  // without other special characters switches to double quotes, and together with '$' it stays in
  // single quotes with the close-escape-reopen sequence.
  for (const auto &c : cases) EXPECT_EQ(PrintableName(c.name), c.printed) << c.name;
  // The empty string is quoted so it stays visible.
  EXPECT_TRUE(MustBeQuoted(""));
  EXPECT_EQ(EscapeIfNeeded("a+b=c"), "a+b=c");
}

class InputTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteTextFile(file_, "0123456789" + std::string(300, 'x') + "END"); }
  TempDir dir_;
  const std::string file_ = dir_.File("data.bin");
};

TEST_F(InputTest, ReadsAFile) {
  Input input(file_);
  EXPECT_EQ(ReadAll(input.Stream()).substr(0, 10), "0123456789");
  EXPECT_EQ(input.Close(), 0);
}

TEST_F(InputTest, ReadsFromByteOffsetsNearAndFar) {
  // Offset 3 lands on the digit '3'.
  Input input(file_ + ":3");
  EXPECT_EQ(input.Stream().get(), '3');
  // Reopening the same file at another offset reuses it: a short step forward and a
  // seek beyond 100 bytes.
  ASSERT_TRUE(input.Open(file_ + ":8"));
  EXPECT_EQ(input.Stream().get(), '8');
  // 310 is 10 digits plus 300 'x' bytes, so reading from there gives exactly END.
  ASSERT_TRUE(input.Open(file_ + ":310"));
  EXPECT_EQ(ReadAll(input.Stream()), "END");
  // A step backwards is always a seek.
  ASSERT_TRUE(input.Open(file_ + ":0"));
  EXPECT_EQ(input.Stream().get(), '0');
}

TEST_F(InputTest, ReadsACommandsOutput) {
  Input input("printf 'piped data' |");
  EXPECT_EQ(ReadAll(input.Stream()), "piped data");
  EXPECT_EQ(input.Close(), 0);
  Input cat("cat " + file_ + " |");
  // 313 bytes: 10 digits, 300 'x' bytes and END.
  EXPECT_EQ(ReadAll(cat.Stream()).size(), 313U);
}

TEST_F(InputTest, PipeCloseReturnsTheCommandStatus) {
  Input input("exit 3 |");
  EXPECT_EQ(ReadAll(input.Stream()), "");
  // The command's exit code reaches Close as a nonzero wait status.
  EXPECT_NE(input.Close(), 0);
}

TEST_F(InputTest, ReadsStandardInput) {
  for (const char *name : {"-", ""}) {
    // stdin is reopened on the file for each name, and std::cin is cleared of any end-of-file
    // state.
    ASSERT_NE(std::freopen(file_.c_str(), "rb", stdin), nullptr);
    std::cin.clear();
    Input input(name);
    EXPECT_EQ(input.Stream().get(), '0') << name;
  }
}

TEST_F(InputTest, RefusesWhatCannotBeOpened) {
  EXPECT_THAT(ErrorOf([] { Input input("ark:x"); }), EndsWith("Error opening input stream ark:x"));
  EXPECT_THAT(ErrorOf([&] { Input input(dir_.File("missing file")); }),
              EndsWith("Error opening input stream '" + dir_.File("missing file") + "'"));
  // A name with a leading '|' is classified as no readable input.
  EXPECT_THAT(ErrorOf([] { Input input("|cat x"); }), HasSubstr("Error opening input stream"));
  Input closed;
  // A default-constructed Input has no implementation, so Stream raises.
  EXPECT_THAT(ErrorOf([&] { closed.Stream(); }), EndsWith("[E] Input::Stream(), not open."));
}

}  // namespace
}  // namespace vornfst
