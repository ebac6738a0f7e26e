// StartThread when no thread can be made, and a poll thread with nothing
// to send.
#include <pthread.h>
#include <time.h>

#include <thread>

#include "poll_engine.h"
#include "support.h"
#include "zentrik/zentrik.h"
#include "zentrik/zentrik_poll.h"

namespace {

using namespace std::chrono_literals;
using zentrik::ThreadRun;
using zentrik::ThreadStop;

// Every thread made from now on asks for a stack no system can give, or
// for the default one again.
void ImpossibleStacks(bool on) {
  static pthread_attr_t saved;
  static bool have_saved = pthread_getattr_default_np(&saved) == 0;
  ASSERT_TRUE(have_saved);
  pthread_attr_t a;
  ASSERT_EQ(pthread_getattr_default_np(&a), 0);
  size_t normal = 0;
  pthread_attr_getstacksize(&saved, &normal);
  ASSERT_EQ(pthread_attr_setstacksize(&a, on ? size_t(1) << 46 : normal), 0);
  ASSERT_EQ(pthread_setattr_default_np(&a), 0);
  pthread_attr_destroy(&a);
}

TEST(ThreadTest, StartThreadSaysWhenNoThreadCouldBeMade) {
  StopThread();  // a stop request made while stopped
  ASSERT_NO_FATAL_FAILURE(ImpossibleStacks(true));
  EXPECT_EQ(StartThread(0), 0) << "no thread was made";
  EXPECT_EQ(ThreadRun, 0);
  EXPECT_EQ(ThreadStop, 1) << "the state is as before the call";
  EXPECT_EQ(StartThread(0), 0);
  ASSERT_NO_FATAL_FAILURE(ImpossibleStacks(false));
  ZentrikPollInfo info{};
  info.size = sizeof info;
  ZentrikPollGetInfo(&info);
  EXPECT_EQ(StartThread(0), 1);
  EXPECT_EQ(ZentrikPollWaitCycle(info.cycles, 5000), 1) << "the thread runs its cycles";
  zentrik::StopPollAndWait();
  EXPECT_EQ(ThreadRun, 0);
}

class IdleTest : public LineTest {};

// With nothing to send a cycle still rests, so the thread never spins:
// no groups, every group off, and groups whose tags are all off.
TEST_F(IdleTest, NothingToSendRestsAtLeastAMillisecond) {
  Open();
  sim.AddStation(FourTypes(3));
  sim.AddStation(FourTypes(4));
  PatientReads();
  ASSERT_NO_FATAL_FAILURE(ImportGroup(3));
  ASSERT_NO_FATAL_FAILURE(ImportGroup(4));
  SetAktivGrop(0, 0);
  for (int t = 4; t < 8; ++t) SetAktivTeg(t, 0);
  sim.ClearLog();
  SetTimeOut(0);
  ASSERT_EQ(StartThread(0), 1);
  const double share = CpuShare(1s);
  EXPECT_LT(share, 0.2) << "a spinning thread takes a whole core";
  EXPECT_TRUE(sim.Log().empty());
  std::printf("idle at period 0: %.2f %% of a core\n", share * 100);
  // Something to send again: cycles follow each other without a pause.
  SetAktivTeg(5, 1);
  EXPECT_TRUE(WaitUntil([&] { return Requests().size() >= 20; }, 5s));
}

}  // namespace
