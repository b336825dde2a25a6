/*
 * Checks FileExists, ReadFile and ResolveAbsolutePath on files in a temporary folder, covering
 * non-ASCII names, binary bytes, empty and missing files, directories and empty names.
 */
#include "csrc/file-utils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "testing/test-utils.h"

namespace trelvo {
namespace {

TEST(FileUtilsTest, FileExists) {
  testing::TempDir dir;
  const std::string file = dir.File("grüße 你好.txt");
  testing::WriteTextFile(file, "x");
  EXPECT_TRUE(FileExists(file));
  EXPECT_FALSE(FileExists(dir.path()));
  EXPECT_FALSE(FileExists(dir.File("missing")));
  EXPECT_FALSE(FileExists(""));
}

TEST(FileUtilsTest, ReadFile) {
  testing::TempDir dir;
  // The explicit length of 4 keeps the embedded NUL and the 0xff byte, which a C-string
  // constructor would cut at the NUL.
  const std::string bytes("a\0b\xff", 4);
  testing::WriteTextFile(dir.File("data"), bytes);
  const std::vector<char> data = ReadFile(dir.File("data"));
  EXPECT_EQ(std::string(data.begin(), data.end()), bytes);
  testing::WriteTextFile(dir.File("empty"), "");
  EXPECT_TRUE(ReadFile(dir.File("empty")).empty());
  EXPECT_TRUE(ReadFile(dir.File("missing")).empty());
  EXPECT_TRUE(ReadFile("").empty());
}

TEST(FileUtilsTest, ResolveAbsolutePath) {
  const std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(ResolveAbsolutePath("model.onnx"), cwd + "/model.onnx");
  // Normalisation is purely lexical: "." and "b/.." are removed without checking that "a" or "b"
  // exist.
  EXPECT_EQ(ResolveAbsolutePath("a/./b/../model.onnx"), cwd + "/a/model.onnx");
  EXPECT_EQ(ResolveAbsolutePath("/x/y"), "/x/y");
  EXPECT_EQ(ResolveAbsolutePath(""), "");
}

}  // namespace
}  // namespace trelvo
