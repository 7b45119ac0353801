// The platform layer's exclusive creates: a name that is taken is never
// opened, emptied or followed; a new name is made owner-only.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "base/platform.h"
#include "test_support.h"

namespace {

using test_support::TempDir;

// The two ways of making a file new: the splitter's private file without
// taking over a leftover, and the new file a replacement is written into.
// Each returns the stream, or null with errno set.
std::FILE *create_private(const std::string &name) {
  tolvex::platform::PrivateFile held;
  if (!tolvex::platform::create_private_file(name.c_str(), false, held)) return nullptr;
  std::FILE *file = held.file;
  tolvex::platform::release_private_file(held);  // the stream stays open
  return file;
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

}  // namespace
