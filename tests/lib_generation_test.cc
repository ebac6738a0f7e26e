// A project load that falls between the collection of a batch and its
// sending: the batch came from the old tables and is dropped, not sent.
#include <algorithm>
#include <atomic>
#include <fstream>

#include "poll_engine.h"
#include "poll_hooks.h"
#include "support.h"
#include "tags.h"
#include "zentrik.h"

namespace {

std::atomic<bool> load_pending{false};

// Runs on the poll thread with a batch collected and not yet sent.
void LoadInBetween() {
  if (load_pending.exchange(false)) {
    EXPECT_EQ(LoadFile(), 0);
  }
}

void WriteFile(const Bytes &image) {
  std::ofstream("Sorvik.con", std::ios::binary)
      .write(reinterpret_cast<const char *>(image.data()),
             std::streamsize(image.size()));
}

// Station 3 has the four types from 0x100 on; station 7 the same addresses
// in the reverse order, so a request built from the other table shows.
class GenerationTest : public LineTest {
 protected:
  void SetUp() override {
    sim.AddStation(FourTypes(3));
    zsim::StationDef seven = FourTypes(7);
    std::reverse(seven.tags.begin(), seven.tags.end());
    sim.AddStation(seven);
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(PatientReads());
    ASSERT_NO_FATAL_FAILURE(ImportGroup(3));
    old_tables_ = Snapshot();
    WriteFile(Bytes(old_tables_.size(), 0));  // empty tables
    ASSERT_EQ(LoadFile(), 0);
    ASSERT_NO_FATAL_FAILURE(ImportGroup(7));
    new_tables_ = Snapshot();
    WriteFile(old_tables_);
    ASSERT_EQ(LoadFile(), 0);
    WriteFile(new_tables_);
    sim.ClearLog();
  }
  void TearDown() override {
    zentrik::StopPollAndWait();
    zentrik::BeforeBatchSend = nullptr;
  }

  ScratchDir dir_;
  Bytes old_tables_, new_tables_;
};

TEST_F(GenerationTest, BatchCollectedBeforeALoadIsDropped) {
  // Station 7's read of its own table.
  const Bytes own_read = RequestFrame(
      0xC1, 7, {4, 0x08, 0x01, 4, 0x04, 0x01, 2, 0x02, 0x01, 1, 0x00, 0x01});
  for (const bool write : {true, false}) {
    SCOPED_TRACE(write ? "write batch" : "read batch");
    WriteFile(old_tables_);
    ASSERT_EQ(LoadFile(), 0);
    WriteFile(new_tables_);
    if (write) {
      ASSERT_EQ(WriteInteger(1, 0x4242), 1);  // Level of station 3
    }
    sim.ClearLog();
    zentrik::BeforeBatchSend = LoadInBetween;
    load_pending = true;
    ASSERT_EQ(StartThread(0), 1);
    ASSERT_TRUE(WaitUntil([] { return ValTegBad(0) == 1; }));
    zentrik::StopPollAndWait();
    EXPECT_FALSE(load_pending);
    EXPECT_EQ(sim.Peek(7, 0x102, 2), 1234u);
    EXPECT_EQ(sim.Peek(3, 0x102, 2), 1234u);
    const auto rq = Requests();
    ASSERT_FALSE(rq.empty());
    for (const Bytes &r : rq) EXPECT_EQ(Hex(r), Hex(own_read));
  }
}

}  // namespace
