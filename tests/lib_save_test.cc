// Saving the project as one step: a save that fails at any point leaves
// the file saved before, byte for byte, and nothing beside it.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "support.h"
#include "zentrik/zentrik.h"

namespace {

namespace fs = std::filesystem;
constexpr const char *kFile = "Sorvik.con";

Bytes ReadAll(const char *path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void AppendTail(const char *path, size_t n) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  for (size_t i = 0; i < n; ++i) out.put(char(i * 7 + 1));
}

std::vector<std::string> Files() {
  std::vector<std::string> names;
  for (const auto &e : fs::directory_iterator("."))
    names.push_back(e.path().filename().string());
  return names;
}

// SaveFile's result in a child process prepared by `setup`; -1 when the
// child did not end normally.
int SaveInChild(const std::function<void()> &setup) {
  const pid_t pid = fork();
  if (pid == 0) {
    setup();
    _exit(SaveFile());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SaveTest : public LineTest {
 protected:
  void SetUp() override {
    sim.AddStation(FourTypes(3));
    Open();
    PatientReads();
    ASSERT_EQ(Conf_Kon(3), 1);
    ASSERT_EQ(New_Grop(3), 0);
  }
  ScratchDir dir;
};

TEST_F(SaveTest, FailedStepLeavesThePreviousFileAndNoTemporary) {
  ASSERT_EQ(SaveFile(), 0);
  AppendTail(kFile, 1077);  // 10000 bytes
  ASSERT_EQ(chmod(kFile, 0640), 0);
  const Bytes saved = ReadAll(kFile);
  ASSERT_EQ(saved.size(), 10000u);
  SetAktivTeg(0, 0);  // a save that got through would show in the file

  // The disk fills half-way through the image, or through the old tail.
  for (rlim_t limit : {rlim_t(4096), rlim_t(9000)}) {
    const int r = SaveInChild([limit] {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit l{limit, limit};
      setrlimit(RLIMIT_FSIZE, &l);
    });
    EXPECT_EQ(r, 2) << "written short at " << limit;
    EXPECT_EQ(ReadAll(kFile), saved) << limit;
    EXPECT_EQ(Files(), std::vector<std::string>{kFile}) << limit;
    struct stat st;
    ASSERT_EQ(stat(kFile, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }
  EXPECT_EQ(LoadFile(), 0) << "the old project still loads";
  EXPECT_EQ(GetTegAktiv(0), 1);

  // A folder the user may not write: the new file cannot be created.
  ASSERT_EQ(chmod(kFile, 0666), 0);
  ASSERT_EQ(chmod(".", 0755), 0);
  SetAktivTeg(0, 0);
  const int r = SaveInChild([] {
    if (geteuid() == 0 && setuid(65534) != 0) _exit(10);
  });
  if (r == 10) GTEST_SKIP() << "cannot give up root here";
  EXPECT_EQ(r, 1) << "cannot be created";
  EXPECT_EQ(ReadAll(kFile), saved);
  EXPECT_EQ(Files(), std::vector<std::string>{kFile});
}

TEST_F(SaveTest, ReplacedFileKeepsItsTailAndMode) {
  ASSERT_EQ(SaveFile(), 0);
  struct stat st;
  ASSERT_EQ(stat(kFile, &st), 0);
  EXPECT_EQ(st.st_size, 8923);
  AppendTail(kFile, 1077);
  const Bytes before = ReadAll(kFile);
  ASSERT_EQ(chmod(kFile, 0604), 0);
  ino_t old_inode = st.st_ino;
  SetAktivTeg(0, 0);
  ASSERT_EQ(SaveFile(), 0);
  const Bytes after = ReadAll(kFile);
  ASSERT_EQ(after.size(), 10000u);
  EXPECT_TRUE(std::equal(before.begin() + 8923, before.end(),
                         after.begin() + 8923))
      << "the bytes past the image stay";
  EXPECT_NE(before, after);
  ASSERT_EQ(stat(kFile, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_NE(st.st_ino, old_inode) << "a new file moved into place";
  EXPECT_EQ(Files(), std::vector<std::string>{kFile});

  // Loaded back it is the new state.
  SetAktivTeg(0, 1);
  ASSERT_EQ(LoadFile(), 0);
  EXPECT_EQ(GetTegAktiv(0), 0);
}

}  // namespace
