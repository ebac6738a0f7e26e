// libFuzzer target: replies from the line are outside input. The input
// supplies stale receive-buffer contents, a read or write batch (tags,
// widths, widths changed under collected entries, registered client
// variables) and the bytes each attempt receives; the port is a fake in the
// serial seam. Client variables are heap blocks of exactly their registered
// width, so AddressSanitizer sees any store beyond them.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "frame.h"
#include "platform.h"
#include "poll_engine.h"
#include "reply_check.h"
#include "serial.h"
#include "tags.h"
#include "zentrik/zentrik.h"

namespace {

namespace plat = zentrik::plat;
using zentrik::PollBatch;
using zentrik::RxBuf;

void Check(bool ok) {
  if (!ok) std::abort();
}

// What the fake port hands out, one block per read.
std::vector<std::vector<uint8_t>> replies;
size_t next_reply = 0;
int32_t last_asked = 0;

void FakePurge(int32_t, uint32_t) {}
int32_t FakeWrite(int32_t, const uint8_t *, int32_t n) { return n; }
int32_t FakeRead(int32_t, uint8_t *buf, int32_t n) {
  last_asked = n;
  if (next_reply >= replies.size()) return 0;
  const auto &r = replies[next_reply++];
  const int32_t k = std::min<int32_t>(n, int32_t(r.size()));
  if (k > 0) std::memcpy(buf, r.data(), size_t(k));
  return k;
}

plat::SerialOps fake;

// The byte width a client registers for a tag of this size, or 0 when no
// value registration fits it.
int Width(uint8_t size) {
  return size == 1 || size == 2 || size == 4 ? size : 0;
}

bool Register(int t, void *addr) {
  switch (zentrik::TegSize[t]) {
    case 1:
      return SetAddrValBoolean(t, static_cast<unsigned char *>(addr));
    case 2:
      return SetAddrValInteger(t, static_cast<int16_t *>(addr));
    case 4:
      return zentrik::TegType[t] == ZENTRIK_TYPE_TIMER
                 ? SetAddrValTimer(t, static_cast<int32_t *>(addr))
                 : SetAddrValFloat(t, static_cast<float *>(addr));
  }
  return false;
}

struct Client {
  int teg;
  int width;  // 0: no value variable
  std::unique_ptr<uint8_t[]> value;
  std::unique_ptr<uint8_t> flag;
};

// The three checks on their own, with any byte count.
void RawChecks(FuzzedDataProvider &in) {
  const auto bytes = in.ConsumeBytes<uint8_t>(
      in.ConsumeIntegralInRange<size_t>(0, zentrik::kRxLen));
  if (!bytes.empty()) std::memcpy(RxBuf, bytes.data(), bytes.size());
  zentrik::ByteCount = in.ConsumeIntegral<int32_t>();
  const uint8_t head = zentrik::FindHead();
  Check(head == 0 || (head >= 2 && head <= 5));
  Check(head == zentrik::HeadPos);
  if (head != 0 && zentrik::CheckHead()) zentrik::CheckData();
  const zentrik::ReplyWant want{
      .min = in.ConsumeIntegralInRange<int>(-1, 600),
      .code = in.ConsumeBool() ? zentrik::ReplyData : zentrik::ReplyAck,
      .station = in.ConsumeIntegralInRange<int>(-1, 255),
      .data = in.ConsumeBool()};
  zentrik::Judge(want);
}

uint8_t Sum(const std::vector<uint8_t> &b, size_t from, size_t to) {
  uint8_t s = 0;
  for (size_t i = from; i < to; ++i) s = uint8_t(s + b[i]);
  return s;
}

// Mends chosen fields of a reply, so that the fuzzer gets past the start
// byte, the reply code, the data length and both checksums as often as it
// wants to, and on to the unpacking.
void Mend(std::vector<uint8_t> &b, uint8_t how, uint8_t code, int data_len) {
  if (b.empty() || b[0] != 0xFF) return;
  size_t k = 1;
  while (k < 4 && k < b.size() && b[k] == 0xFF) ++k;
  if (k >= b.size()) return;
  if (how & 1) b[k] = 0x99;
  const size_t p = k + 1;
  if (p + 6 > b.size()) return;
  if (how & 2) b[p] = code;
  if (how & 4) {
    b[p + 3] = uint8_t(data_len);
    b[p + 4] = uint8_t(data_len >> 8);
  }
  if (how & 8) b[p + 5] = Sum(b, p, p + 5);
  const size_t n = b[p + 3] | b[p + 4] << 8;
  if ((how & 16) && p + 6 + n < b.size())
    b[p + 6 + n] = Sum(b, p + 5, p + 6 + n);
}

// A load or an import sets a tag's width and drops its registrations.
void Reshape(int t, uint8_t size) {
  KillAddrValTeg(t);
  KillAddrValBad(t);
  zentrik::TegSize[t] = size;
}

void Batch(FuzzedDataProvider &in) {
  const bool write = in.ConsumeBool();
  const int count = in.ConsumeIntegralInRange(0, zentrik::kBatchMax);
  std::vector<Client> clients;
  int uses[zentrik::kTegs] = {};
  for (int i = 0; i < count; ++i) {
    const int t = in.ConsumeIntegralInRange(0, zentrik::kTegs - 1);
    ++uses[t];
    Reshape(t, in.ConsumeIntegral<uint8_t>());
    zentrik::TegType[t] = in.ConsumeIntegralInRange(0, 3);
    zentrik::TegAddr[t] = in.ConsumeIntegral<uint16_t>();
    zentrik::TegKon[t] = in.ConsumeIntegral<uint8_t>();
    if (write) {
      WriteTimer(t, in.ConsumeIntegral<int32_t>());
      zentrik::AddWriteEntry(t);
    } else {
      zentrik::AddReadEntry(t);
    }
    // The tag changes while its entry waits in the batch.
    if (in.ConsumeBool()) Reshape(t, in.ConsumeIntegral<uint8_t>());
    Client c{t, 0, nullptr, nullptr};
    if (in.ConsumeBool()) {
      c.width = Width(zentrik::TegSize[t]);
      if (c.width != 0) {
        c.value = std::make_unique<uint8_t[]>(size_t(c.width));
        if (!Register(t, c.value.get())) c.width = 0;
      }
    }
    if (in.ConsumeBool()) {
      c.flag = std::make_unique<uint8_t>(9);
      if (!SetAddrValBad(t, c.flag.get())) c.flag.reset();
    }
    clients.push_back(std::move(c));
  }
  Check(PollBatch.BatchCount == count);

  int sizes = 0;
  for (int i = 0; i < PollBatch.BatchCount; ++i)
    sizes += PollBatch.BatchSize[i];
  replies.clear();
  next_reply = 0;
  const int blocks = in.ConsumeIntegralInRange(0, 3);
  for (int b = 0; b < blocks; ++b) {
    const uint8_t how = in.ConsumeIntegral<uint8_t>();
    replies.push_back(in.ConsumeBytes<uint8_t>(
        in.ConsumeIntegralInRange<size_t>(0, zentrik::kRxLen + 20)));
    Mend(replies.back(), how, write ? zentrik::ReplyAck : zentrik::ReplyData,
         write ? 0 : uint8_t(sizes + 12) - 12);
  }
  const auto stale = in.ConsumeRemainingBytes<uint8_t>();
  if (!stale.empty())
    std::memcpy(RxBuf, stale.data(), std::min(stale.size(), sizeof RxBuf));

  if (write) {
    zentrik::SendWriteBatch();
    Check(next_reply <= 3);
  } else {
    zentrik::SendReadBatch();
    Check(next_reply <= 2);
  }
  Check(PollBatch.BatchCount == 0 && PollBatch.BatchLen == 0 &&
        PollBatch.BatchSum == 0);
  Check(last_asked >= 0 && last_asked <= 255);

  for (const Client &c : clients) {
    const int t = c.teg;
    if (write) {
      Check(zentrik::WriteDone[t] <= 1);
      Check(zentrik::WriteDone[t] == 0 || zentrik::WriteReq[t] == 0);
      continue;
    }
    Check(zentrik::TegGood[t] <= 1);
    if (c.flag) Check(*c.flag == 9 || *c.flag == zentrik::TegGood[t]);
    // A variable holds the tag's value in its width, or was not stored.
    if (c.width != 0 && uses[t] == 1 && zentrik::TegGood[t] == 1) {
      uint32_t v = 0;
      std::memcpy(&v, c.value.get(), size_t(c.width));
      const uint32_t mask = c.width == 4 ? ~0u : (1u << (8 * c.width)) - 1;
      Check(v == 0 || v == (zentrik::TegValue[t] & mask));
    }
  }
  for (const Client &c : clients) {
    Reshape(c.teg, 0);
    StopWriteTeg(c.teg);
    zentrik::TegGood[c.teg] = 0;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool installed = [] {
    fake = plat::kSerial;
    fake.purge = FakePurge;
    fake.write = FakeWrite;
    fake.read = FakeRead;
    plat::serial = &fake;
    return true;
  }();
  (void)installed;
  FuzzedDataProvider in(data, size);
  if (in.ConsumeBool())
    RawChecks(in);
  else
    Batch(in);
  return 0;
}
