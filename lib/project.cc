#include "project.h"

#include <algorithm>
#include <mutex>

#include "byte_order.h"
#include "frame.h"
#include "platform.h"
#include "poll_engine.h"
#include "serial.h"
#include "tags.h"

namespace zentrik {
namespace {


// Offsets of the fields in the image.
constexpr int kNcom = 0, kStred = 4, kSize = 8, kGropCountAt = 10, kGrop = 11,
              kAktiv = 523, kGood = 723, kBadFlag = 923, kType = 1723,
              kNameLenAt = 1923, kName = 2123, kReq = 5323, kDone = 5523,
              kValue = 5723, kWValue = 6523, kAddr = 7323, kValueAddr = 7723,
              kSizeAt = 8523, kKon = 8723;
static_assert(kKon + kTegs == kImageSize);

// The bounds that keep every index inside the tables and every value
// inside its slot; whatever else a file holds is loaded as it stands (a
// gap or an overlap between groups' runs, a type code beyond Float, a size
// other than the type's).
bool Valid(const uint8_t *img) {
  const int tegs = Get16(img + kSize);
  const int grops = img[kGropCountAt];
  if (tegs > kTegs || grops > kGrops) return false;
  // Tags in use: those counted and those of a group's run, which is polled.
  bool used[kTegs] = {};
  std::fill_n(used, tegs, true);
  for (int g = 0; g < grops; ++g) {
    const uint8_t *rec = img + kGrop + 8 * g;
    const int first = Get16(rec + 2), end = first + Get16(rec + 4);
    if (end > kTegs) return false;
    std::fill(used + first, used + end, true);
  }
  for (int t = 0; t < kTegs; ++t) {
    // Names are copied out of any slot, tags in use polled at their size.
    if (img[kNameLenAt + t] > kNameLen) return false;
    const uint8_t size = img[kSizeAt + t];
    if (used[t] && size != 1 && size != 2 && size != 4) return false;
  }
  return true;
}

}  // namespace

void EncodeImage(uint8_t *img) {
  Put32(img + kNcom, uint32_t(NCOM.load()));
  Put32(img + kStred, uint32_t(StredCOM.load()));
  Put16(img + kSize, AllSizeTeg);
  img[kGropCountAt] = AllGropTeg;
  for (int g = 0; g < kGrops; ++g) {
    uint8_t *rec = img + kGrop + 8 * g;
    rec[0] = Grop[g].Addr;
    rec[1] = Grop[g].Aktiv;
    Put16(rec + 2, Grop[g].FirstTeg);
    Put16(rec + 4, Grop[g].NumTeg);
    Put16(rec + 6, Grop[g].Reserved);
  }
  for (int t = 0; t < kTegs; ++t) {
    img[kAktiv + t] = TegAktiv[t];
    img[kGood + t] = TegGood[t];
    // No process address ever reaches a file.
    Put32(img + kBadFlag + 4 * t, 0);
    img[kType + t] = TegType[t];
    img[kNameLenAt + t] = TegNameLen[t];
    for (int i = 0; i < kNameLen; ++i)
      img[kName + kNameLen * t + i] = TegName[t][i];
    img[kReq + t] = WriteReq[t];
    img[kDone + t] = WriteDone[t];
    Put32(img + kValue + 4 * t, TegValue[t]);
    Put32(img + kWValue + 4 * t, WriteValue[t]);
    Put16(img + kAddr + 2 * t, TegAddr[t]);
    Put32(img + kValueAddr + 4 * t, 0);
    img[kSizeAt + t] = TegSize[t];
    img[kKon + t] = TegKon[t];
  }
}

bool DecodeImage(const uint8_t *img) {
  if (!Valid(img)) return false;
  NCOM = int32_t(Get32(img + kNcom));
  StredCOM = int32_t(Get32(img + kStred));
  for (int g = 0; g < kGrops; ++g) {
    const uint8_t *rec = img + kGrop + 8 * g;
    Grop[g].Addr = rec[0];
    Grop[g].Aktiv = rec[1];
    Grop[g].FirstTeg = Get16(rec + 2);
    Grop[g].NumTeg = Get16(rec + 4);
    Grop[g].Reserved = Get16(rec + 6);
  }
  for (int t = 0; t < kTegs; ++t) {
    TegAktiv[t] = img[kAktiv + t];
    TegGood[t] = img[kGood + t];
    TegRead[t] = 0;
    TegType[t] = img[kType + t];
    TegNameLen[t] = img[kNameLenAt + t];
    for (int i = 0; i < kNameLen; ++i)
      TegName[t][i] = img[kName + kNameLen * t + i];
    WriteReq[t] = img[kReq + t];
    WriteDone[t] = img[kDone + t];
    TegValue[t] = Get32(img + kValue + 4 * t);
    WriteValue[t] = Get32(img + kWValue + 4 * t);
    TegAddr[t] = Get16(img + kAddr + 2 * t);
    TegSize[t] = img[kSizeAt + t];
    TegKon[t] = img[kKon + t];
  }
  AllSizeTeg = Get16(img + kSize);
  AllGropTeg = img[kGropCountAt];
  std::lock_guard teg(TegLock);
  for (int t = 0; t < kTegs; ++t) {
    ValueAddr[t] = nullptr;
    BadFlagAddr[t] = nullptr;
    ++WriteSeq[t];
  }
  TablesChanged();
  return true;
}

int32_t SaveProject() {
  std::lock_guard line(LineLock);  // ByteCount is shared with the line
  uint8_t img[kImageSize];
  EncodeImage(img);
  // A save that fails at any step leaves the file saved before.
  const int32_t written = plat::FileSave(ZENTRIK_PROJECT_FILE, img, kImageSize);
  if (written < 0) return 1;
  ByteCount = written;
  return written < kImageSize ? 2 : 0;
}

int32_t LoadProject() {
  std::lock_guard tables(TableLock);
  std::lock_guard line(LineLock);
  intptr_t f = plat::FileOpen(ZENTRIK_PROJECT_FILE);
  if (f == 0) return 1;
  uint8_t file[kImageSize];
  ByteCount = plat::FileRead(f, file, kImageSize);
  plat::FileClose(f);
  // A short file replaces only the start of the current image.
  uint8_t img[kImageSize];
  EncodeImage(img);
  std::copy_n(file, std::max(ByteCount, 0), img);
  if (!DecodeImage(img)) return 2;
  return ByteCount < kImageSize ? 2 : 0;
}

}  // namespace zentrik
