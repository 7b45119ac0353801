// The one maker of a run's private spool: a new owner-only file under a
// name of the run's own, never one that is there already or a link, and
// removed when its owner lets it go.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/owned_file.h"
#include "base/platform.h"
#include "base/private_spool.h"
#include "test_support.h"

namespace {

using test_support::TempDir;

// Plants, at the first name the maker tries, a link to the victim, and at
// the second a file of the user's, as another user of the directory could
// between the choice of a name and its making; then makes the file.
struct Planting {
  std::string victim;
  std::vector<std::string> tried;
};
Planting planting;

std::FILE *plant_then_create(const char *name) {
  planting.tried.emplace_back(name);
  if (planting.tried.size() == 1) {
    EXPECT_EQ(symlink(planting.victim.c_str(), name), 0);
  }
  if (planting.tried.size() == 2) test_support::write_file(name, "the user's bytes");
  return tolvex::platform::standard_system_calls().create_new(name);
}

TEST(PrivateSpool, APlantedFileOrLinkIsNeitherOpenedNorFollowed) {
  TempDir dir;
  planting = {dir / "victim", {}};
  test_support::write_file(planting.victim, "the victim's bytes");
  {
    const tolvex::platform::ReplacedCall planted(&tolvex::platform::SystemCalls::create_new, plant_then_create);
    tolvex::OwnedFile spool;
    std::string name;
    ASSERT_EQ(tolvex::make_private_spool(spool, name, dir / "run-", ".spool"), 0);
    ASSERT_EQ(planting.tried.size(), 3u);
    EXPECT_EQ(name, planting.tried[2]);
    EXPECT_EQ(spool.created(), name);
    ASSERT_TRUE(spool);
    EXPECT_GE(std::fputs("the spool's bytes", spool.get()), 0);
  }
  EXPECT_EQ(test_support::read_file(planting.victim), "the victim's bytes");
  EXPECT_EQ(test_support::read_file(planting.tried[1]), "the user's bytes");
  // What was planted stays; the spool itself is gone.
  EXPECT_EQ(test_support::directory_names(dir.path()).size(), 3u);
}

TEST(PrivateSpool, IsOwnerOnlyAndRemovedWhenLetGo) {
  TempDir dir;
  std::string path;
  {
    tolvex::OwnedFile spool;
    ASSERT_EQ(tolvex::make_private_spool(spool, path, dir / "run-", ".spool"), 0);
    const std::string name = path.substr(dir.path().size() + 1);
    EXPECT_EQ(name.size(), std::string("run-.spool").size() + tolvex::spool_tag_length) << name;
    EXPECT_EQ(name.rfind("run-", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 6), ".spool") << name;
    struct stat status {};
    ASSERT_EQ(lstat(path.c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0600u);
  }
  EXPECT_FALSE(test_support::exists(path));
  EXPECT_TRUE(test_support::directory_names(dir.path()).empty());
}

}  // namespace
