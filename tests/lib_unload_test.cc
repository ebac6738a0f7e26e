// The shared library itself: its exports and what unloading it does.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "support.h"

namespace {

constexpr const char *kExports[] = {
    "Ini_COM",       "Exit_COM",        "GetNCOM",          "GetStredCOM",
    "GetCOMIni",     "ErrorCode",       "OK_Noy_Kon",       "Conf_Kon",
    "Size_Teg",      "Offset_Teg",      "GetAllSizeTeg",    "GetAllGropTeg",
    "GetInfoGrop",   "GetInfoTeg",      "StringNameTeg",    "SetAktivGrop",
    "SetAktivTeg",   "GetTegType",      "GetTegAktiv",      "FingGrop",
    "FingTeg",       "New_Grop",        "SaveFile",         "LoadFile",
    "StartThread",   "StopThread",      "StredThread",      "SetTimeOut",
    "ValTegBad",     "ValTegBoolean",   "ValTegInteger",    "ValTegTimer",
    "ValTegFloatVB", "ValTegFloatC",    "WriteBoolean",     "WriteInteger",
    "WriteTimer",    "WriteFloat",      "StopWriteTeg",     "GetWriteTeg",
    "SetAddrValBoolean", "SetAddrValInteger", "SetAddrValTimer",
    "SetAddrValFloat",   "SetAddrValBad",     "KillAddrValTeg",
    "KillAddrValBad"};
// The count guards the list itself: a comma lost between two names would join them into one
// string, and the array would shrink to 46 without any other error.
static_assert(std::size(kExports) == 47);

class UnloadTest : public LineTest {
 protected:
  template <typename F>
  F Fn(void *lib, const char *name) {
    // F must match the real signature of the export, as nothing checks the cast. A missing name
    // gives a null pointer, which crashes when called.
    return reinterpret_cast<F>(dlsym(lib, name));
  }
  // Linux keeps one directory per live thread under /proc/self/task, so the number of entries is
  // the number of threads.
  static size_t Threads() {
    size_t n = 0;
    for ([[maybe_unused]] const auto &e :
         std::filesystem::directory_iterator("/proc/self/task"))
      ++n;
    return n;
  }
  // True when another opener can take the port's lock now.
  bool PortFree() {
    // An flock lock belongs to the open file description, not to the process. This second open
    // therefore collides with a lock the library holds in the same process. A failed open counts
    // as not free, and close gives back a lock taken here.
    int fd = open(sim.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return free;
  }
};

TEST_F(UnloadTest, ExportsEveryFunctionByItsPlainName) {
  void *lib = dlopen(ZENTRIK_SO, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  for (const char *name : kExports)
    EXPECT_NE(dlsym(lib, name), nullptr) << name;
  EXPECT_EQ(dlsym(lib, "_ZN7zentrik6IniComEii"), nullptr)
      << "the inside stays hidden";
  dlclose(lib);
}

TEST_F(UnloadTest, UnloadStopsPollingAndClosesThePort) {
  sim.AddStation(FourTypes(3));
  // Counted before dlopen, so threads the test process already runs are in both counts and cancel
  // out.
  const size_t before = Threads();
  void *lib = dlopen(ZENTRIK_SO, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto ini = Fn<int32_t (*)(int32_t, int32_t)>(lib, "Ini_COM");
  auto conf = Fn<int32_t (*)(int32_t)>(lib, "Conf_Kon");
  auto grop = Fn<int32_t (*)(int32_t)>(lib, "New_Grop");
  auto start = Fn<int32_t (*)(int32_t)>(lib, "StartThread");
  auto timeout = Fn<int32_t (*)(int32_t)>(lib, "SetTimeOut");
  ASSERT_EQ(ini(1, 115200), 1);
  ASSERT_EQ(conf(3), 1);
  ASSERT_EQ(grop(3), 0);
  // A long period puts the thread to sleep; unloading must not wait it out.
  timeout(60000);
  ASSERT_EQ(start(0), 1);
  while (sim.Log().size() < 10) std::this_thread::yield();  // import and one read
  // Shows that the lock is held while polling; without this, the check after the unload would pass
  // even if the port had never been locked.
  EXPECT_FALSE(PortFree());
  const auto t0 = std::chrono::steady_clock::now();
  // The function pointers fetched above point into the library and must not be called from here
  // on.
  dlclose(lib);
  // Ten seconds lies far below the 60 second period, so sitting out the sleep would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  EXPECT_TRUE(PortFree());
  EXPECT_EQ(Threads(), before) << "the poll thread has ended";
}

}  // namespace
