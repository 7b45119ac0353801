// The owner of an open file: it closes what it holds (never a standard
// stream), removes the name it made unless released, gives up its claim,
// and says when a close failed.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "base/owned_file.h"
#include "base/platform.h"
#include "test_support.h"

namespace {

using tolvex::OwnedFile;
using tolvex::platform::ReplacedCall;
using tolvex::platform::SystemCalls;
using test_support::TempDir;

// Every close through the table, counted, then done.
int closes = 0;
int counted_close(std::FILE *file) {
  ++closes;
  return std::fclose(file);
}
// A close that fails, as one does when the last buffered bytes cannot be
// written; the stream is gone all the same.
int failing_close(std::FILE *file) {
  std::fclose(file);
  return EOF;
}

std::FILE *open_new(const std::string &name) { return std::fopen(name.c_str(), "w+b"); }

TEST(OwnedFile, ItsEndClosesTheFileAndRemovesOnlyTheNameItMade) {
  TempDir dir;
  const std::string made = dir / "made", opened = dir / "opened";
  closes = 0;
  {
    const ReplacedCall counting(&SystemCalls::close, counted_close);
    const OwnedFile created(open_new(made), made);
    const OwnedFile plain(open_new(opened));
    EXPECT_EQ(created.created(), made);
    EXPECT_TRUE(plain.created().empty());
  }
  EXPECT_EQ(closes, 2);
  EXPECT_FALSE(std::filesystem::exists(made));
  EXPECT_TRUE(std::filesystem::exists(opened));
}

TEST(OwnedFile, AReleasedFileOutlivesItsOwner) {
  TempDir dir;
  const std::string made = dir / "made";
  std::FILE *file = nullptr;
  closes = 0;
  {
    const ReplacedCall counting(&SystemCalls::close, counted_close);
    OwnedFile owner(open_new(made), made);
    file = owner.release();
    EXPECT_EQ(owner.get(), nullptr);
  }
  EXPECT_EQ(closes, 0);
  ASSERT_NE(file, nullptr);
  EXPECT_GE(std::fputs("still open", file), 0);
  EXPECT_EQ(std::fclose(file), 0);
  EXPECT_EQ(test_support::read_file(made), "still open");
}

TEST(OwnedFile, NeverClosesAStandardStream) {
  closes = 0;
  {
    const ReplacedCall counting(&SystemCalls::close, counted_close);
    for (std::FILE *standard : {stdin, stdout, stderr}) {
      OwnedFile owner(standard);
      EXPECT_EQ(owner.close(), -1);
      EXPECT_EQ(owner.get(), standard);
    }
  }
  EXPECT_EQ(closes, 0);
}

TEST(OwnedFile, CloseSaysWhenItFailedAndOnce) {
  TempDir dir;
  OwnedFile owner(open_new(dir / "out"));
  {
    const ReplacedCall failing(&SystemCalls::close, failing_close);
    EXPECT_EQ(owner.close(), -1);
  }
  EXPECT_EQ(owner.get(), nullptr);
  EXPECT_EQ(owner.close(), -1);
  OwnedFile good(open_new(dir / "good"));
  EXPECT_EQ(good.close(), 0);
}

TEST(OwnedFile, AMoveHandsOnTheFileTheNameAndTheClaim) {
  TempDir dir;
  const std::string made = dir / "made", second = dir / "second";
  const int claim = dup(STDERR_FILENO);
  ASSERT_GE(claim, 0);
  closes = 0;
  {
    const ReplacedCall counting(&SystemCalls::close, counted_close);
    OwnedFile first(open_new(made), made, claim);
    OwnedFile taker(std::move(first));
    EXPECT_EQ(first.get(), nullptr);
    EXPECT_TRUE(first.created().empty());
    first.reset();
    EXPECT_TRUE(std::filesystem::exists(made));
    EXPECT_NE(fcntl(claim, F_GETFD), -1);
    OwnedFile assigned(open_new(second), second);
    assigned = std::move(taker);  // ends what `assigned` held
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(std::filesystem::exists(second));
    EXPECT_EQ(assigned.created(), made);
  }
  EXPECT_EQ(closes, 2);
  EXPECT_FALSE(std::filesystem::exists(made));
  // The claim went with the end of its last owner.
  EXPECT_EQ(fcntl(claim, F_GETFD), -1);
}

}  // namespace
