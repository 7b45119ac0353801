// The platform layer's exclusive creates: a name that is taken is never
// opened, emptied or followed; a new name is made owner-only.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/owned_file.h"
#include "base/platform.h"
#include "test_support.h"

namespace {

using test_support::TempDir;

// The two ways of making a file new: the splitter's private file without
// taking over a leftover, and the new file a replacement is written into.
// Each returns the stream, or null with errno set.
std::FILE *create_private(const std::string &name) {
  tolvex::OwnedFile held;
  if (!tolvex::platform::create_private_file(name.c_str(), false, held)) return nullptr;
  return held.release();  // the stream stays open
}
std::FILE *create_new(const std::string &name) { return tolvex::platform::create_new_file(name.c_str()); }

struct Creator {
  const char *what;
  std::FILE *(*create)(const std::string &name);
};
const Creator creators[] = {{"create_private_file", create_private}, {"create_new_file", create_new}};

TEST(ExclusiveCreate, ATakenNameFailsAndKeepsWhatItHolds) {
  for (const Creator &creator : creators) {
    SCOPED_TRACE(creator.what);
    TempDir dir;
    const std::string taken = dir / "taken", victim = dir / "victim", link = dir / "link";
    test_support::write_file(taken, "the user's bytes");
    test_support::write_file(victim, "the victim's bytes");
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    for (const std::string &name : {taken, link}) {
      SCOPED_TRACE(name);
      errno = 0;
      std::FILE *file = creator.create(name);
      EXPECT_EQ(file, nullptr);
      if (file != nullptr) std::fclose(file);
      EXPECT_EQ(errno, EEXIST);
    }
    EXPECT_EQ(test_support::read_file(taken), "the user's bytes");
    EXPECT_EQ(test_support::read_file(victim), "the victim's bytes");
  }
}

TEST(ExclusiveCreate, ANewNameIsMadeOwnerOnly) {
  for (const Creator &creator : creators) {
    SCOPED_TRACE(creator.what);
    TempDir dir;
    const std::string name = dir / "new";
    std::FILE *file = creator.create(name);
    ASSERT_NE(file, nullptr);
    std::fputs("made", file);
    std::fclose(file);
    struct stat status {};
    ASSERT_EQ(lstat(name.c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(test_support::read_file(name), "made");
  }
}


// A test's replacement of one call: that call goes to the replacement, the
// others stay as they were, a second replacement sits on the first, and
// each puts back the table it found.
int refused_remove(const char *) { return -7; }
int refused_replace(const char *, const char *) { return -8; }

TEST(ReplacedCall, ReplacesOneCallKeepsTheOthersAndPutsBackWhatItFound) {
  using tolvex::platform::ReplacedCall;
  using tolvex::platform::SystemCalls;
  TempDir dir;
  const std::string kept = dir / "kept", moved = dir / "moved";
  test_support::write_file(kept, "bytes");
  const SystemCalls *before = &tolvex::platform::system_calls();
  {
    const ReplacedCall removing(&SystemCalls::remove, refused_remove);
    EXPECT_EQ(tolvex::platform::remove_file(kept.c_str()), -7);
    EXPECT_EQ(tolvex::platform::system_calls().read, before->read);
    {
      const ReplacedCall replacing(&SystemCalls::replace, refused_replace);
      EXPECT_EQ(tolvex::platform::replace_file(kept.c_str(), moved.c_str()), -8);
      EXPECT_EQ(tolvex::platform::remove_file(kept.c_str()), -7);
    }
    // The inner one gone, the outer one holds alone.
    EXPECT_EQ(tolvex::platform::replace_file(kept.c_str(), moved.c_str()), 0);
    EXPECT_EQ(tolvex::platform::remove_file(moved.c_str()), -7);
  }
  EXPECT_EQ(&tolvex::platform::system_calls(), before);
  EXPECT_EQ(tolvex::platform::remove_file(moved.c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(moved));
}

}  // namespace
