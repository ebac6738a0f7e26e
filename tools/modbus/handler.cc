/*
 * Decides one Modbus/TCP request without touching a socket or the library's write queue. Decide
 * first settles whether the bytes are a whole frame, then whether the function and unit can be
 * served, and only then hands over to Read or Write. Read copies live values into the caller's
 * table, while Write turns coils or register words into whole-tag values and returns them in
 * Decision::writes. The helpers share no state, and a request that fails at one tag yields an
 * exception without writes.
 */
#include "handler.h"

#include <bit>
#include <cmath>

namespace ztool::modbus {
namespace {

uint16_t Word(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }

Decision Exception(uint8_t code) { return {Decision::kException, code, {}}; }

bool IsWrite(uint8_t f) {
  return f == MODBUS_FC_WRITE_SINGLE_COIL || f == MODBUS_FC_WRITE_SINGLE_REGISTER ||
         f == MODBUS_FC_WRITE_MULTIPLE_COILS || f == MODBUS_FC_WRITE_MULTIPLE_REGISTERS;
}

// The frame's length as its function defines it, from what came so far.
int ExpectedLength(uint8_t f, const uint8_t *req, int len) {
  // The byte count stands 5 bytes after the function code. A frame too short to hold it gets 13,
  // which its length cannot equal, so Decide closes it without reading past the end; two registers
  // give 7 + 6 + 4 = 17.
  if (f == MODBUS_FC_WRITE_MULTIPLE_COILS || f == MODBUS_FC_WRITE_MULTIPLE_REGISTERS)
    return len < kHeaderLength + 6 ? kHeaderLength + 6 : kHeaderLength + 6 + req[kHeaderLength + 5];
  return kHeaderLength + 5;
}

// Reads: every tag in the range must be live.
Decision Read(const Unit &u, const TagSource &tags, const HandlerOptions &o, uint8_t f, int addr,
              int count, modbus_mapping_t *table) {
  const bool bits = f == MODBUS_FC_READ_COILS || f == MODBUS_FC_READ_DISCRETE_INPUTS;
  if (count < 1 || count > (bits ? MODBUS_MAX_READ_BITS : MODBUS_MAX_READ_REGISTERS))
    return Exception(MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
  const int size = int(u.tags.size()) * (bits ? 1 : 2);
  // Both numbers come from 16-bit fields, so the int sum cannot wrap. Three tags give 6 registers:
  // address 4 with count 2 fits, address 5 with count 2 does not.
  if (addr + count > size) return Exception(MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
  uint8_t *bit_tab = f == MODBUS_FC_READ_COILS ? table->tab_bits : table->tab_input_bits;
  uint16_t *reg_tab =
      f == MODBUS_FC_READ_HOLDING_REGISTERS ? table->tab_registers : table->tab_input_registers;
  const int lo = LowWordOffset(o.order);
  for (int a = addr; a < addr + count; ++a) {
    const MapTag &t = u.tags[size_t(bits ? a : a / 2)];
    const Reading r = tags.Read(t.teg);
    // One tag that is not live fails the whole read. The table may be partly filled by then, but
    // an exception reply carries none of it.
    if (!r.live) return Exception(MODBUS_EXCEPTION_GATEWAY_TARGET);
    if (bits) {
      bit_tab[a] = CoilValue(t.type, r.value);
    } else {
      const uint32_t v = RegisterValue(t.type, r.value);
      // High word first makes lo 1: 0x12345678 gives 0x1234 in register 2p and 0x5678 in 2p + 1.
      reg_tab[a] = a % 2 == lo ? uint16_t(v) : uint16_t(v >> 16);
    }
  }
  return {};
}

// The value of a whole tag from the words a write covers; false when the
// words leave part of it out or the value is out of the type's range.
bool TagValue(int type, bool has_high, uint16_t high, bool has_low, uint16_t low, Value *v) {
  v->type = type;
  if (!has_low) return false;
  // A low word alone is enough for a Boolean or an Integer, with 0xFFFF read as -1; a Timer or
  // Float needs both words.
  if (!has_high) {
    if (type == 0 && low > 1) return false;
    v->integer = type == 0 ? low : int16_t(low);
    return type <= 1;
  }
  const uint32_t bits = uint32_t(high) << 16 | low;
  const int32_t n = int32_t(bits);
  switch (type) {
    case 0:
      v->integer = n;
      return bits <= 1;
    case 1:
      v->integer = n;
      return n >= INT16_MIN && n <= INT16_MAX;
    case 2:
      v->integer = n;
      return true;
    case 3:
      v->real = std::bit_cast<float>(bits);
      return std::isfinite(v->real);
  }
  return false;
}

// The writes once all are valid; a tag that is not polled would never be
// sent, so such a write fails at once.
Decision Checked(Decision d, bool all_polled) {
  if (d.kind == Decision::kReply && !all_polled) return Exception(MODBUS_EXCEPTION_GATEWAY_TARGET);
  return d;
}

// With the high word first, address 3 and count 3 touch positions 1 and 2: position 1 gets only
// its low word, data word 0, and position 2 its high and low words, data words 1 and 2.
Decision WriteRegisters(const Unit &u, const HandlerOptions &o, int addr, int count,
                        const uint8_t *data) {
  const int lo = LowWordOffset(o.order);
  Decision d;
  bool all_polled = true;
  const int first = addr / 2, last = (addr + count - 1) / 2;
  for (int p = first; p <= last; ++p) {
    const MapTag &t = u.tags[size_t(p)];
    const int low_at = 2 * p + lo, high_at = 2 * p + 1 - lo;
    const bool has_low = low_at >= addr && low_at < addr + count;
    const bool has_high = high_at >= addr && high_at < addr + count;
    const uint16_t low = has_low ? Word(data + 2 * (low_at - addr)) : 0;
    const uint16_t high = has_high ? Word(data + 2 * (high_at - addr)) : 0;
    Value v;
    if (!TagValue(t.type, has_high, high, has_low, low, &v))
      return Exception(MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
    // Only noted here, so that a bad value in a later tag is still answered as a bad value.
    all_polled = all_polled && t.polled;
    d.writes.push_back({t.teg, v});
  }
  return Checked(std::move(d), all_polled);
}

Decision WriteCoils(const Unit &u, int addr, int count, const uint8_t *data) {
  Decision d;
  bool all_polled = true;
  for (int i = 0; i < count; ++i) {
    const MapTag &t = u.tags[size_t(addr + i)];
    // A coil covers only a Boolean whole.
    if (t.type != 0) return Exception(MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
    all_polled = all_polled && t.polled;
    // Coils are packed from the lowest bit up: i = 10 is bit 2 of data[1].
    d.writes.push_back({t.teg, Value{0, (data[i / 8] >> (i % 8)) & 1}});
  }
  return Checked(std::move(d), all_polled);
}

Decision Write(const Unit &u, const HandlerOptions &o, uint8_t f, const uint8_t *pdu) {
  const int addr = Word(pdu + 1);
  int count = 1;
  const uint8_t *data = pdu + 3;
  uint8_t coil[1] = {0};
  if (f == MODBUS_FC_WRITE_SINGLE_COIL) {
    const uint16_t v = Word(pdu + 3);
    if (v != 0xFF00 && v != 0) return Exception(MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
    coil[0] = v != 0;
    data = coil;
  } else if (f == MODBUS_FC_WRITE_MULTIPLE_COILS || f == MODBUS_FC_WRITE_MULTIPLE_REGISTERS) {
    count = Word(pdu + 3);
    const bool bits = f == MODBUS_FC_WRITE_MULTIPLE_COILS;
    const int max = bits ? MODBUS_MAX_WRITE_BITS : MODBUS_MAX_WRITE_REGISTERS;
    const int bytes = bits ? (count + 7) / 8 : 2 * count;
    // Decide has matched the frame's length to pdu[5]; matching pdu[5] to the count keeps the
    // later loops inside the data. Ten coils need 2 bytes, three registers 6.
    if (count < 1 || count > max || pdu[5] != bytes)
      return Exception(MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
    data = pdu + 6;
  }
  const bool bits = f == MODBUS_FC_WRITE_SINGLE_COIL || f == MODBUS_FC_WRITE_MULTIPLE_COILS;
  const int size = int(u.tags.size()) * (bits ? 1 : 2);
  if (addr + count > size) return Exception(MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
  return bits ? WriteCoils(u, addr, count, data) : WriteRegisters(u, o, addr, count, data);
}

}  // namespace

// Decide refuses a unit with more than kTableTags tags, so an address that fits the unit fits
// these arrays too.
modbus_mapping_t *NewTable() {
  return modbus_mapping_new(kTableTags, kTableTags, 2 * kTableTags, 2 * kTableTags);
}

bool KnownFunction(uint8_t f) {
  return (f >= MODBUS_FC_READ_COILS && f <= MODBUS_FC_WRITE_SINGLE_REGISTER) ||
         f == MODBUS_FC_WRITE_MULTIPLE_COILS || f == MODBUS_FC_WRITE_MULTIPLE_REGISTERS;
}

Decision Decide(const Map &map, const TagSource &tags, const HandlerOptions &o, const uint8_t *req,
                int len, modbus_mapping_t *table) {
  if (len < kHeaderLength + 1 || Word(req + 2) != 0) return {Decision::kClose, 0, {}};
  const uint8_t f = req[kHeaderLength];
  // Answered before the length check, because ExpectedLength knows only the functions carried out
  // here.
  if (!KnownFunction(f)) return Exception(MODBUS_EXCEPTION_ILLEGAL_FUNCTION);
  // The header's length must agree with the function's idea of the frame.
  if (len != ExpectedLength(f, req, len) || Word(req + 4) != len - 6)
    return {Decision::kClose, 0, {}};
  if (IsWrite(f) && o.read_only) return Exception(MODBUS_EXCEPTION_ILLEGAL_FUNCTION);
  const Unit *u = map.Find(req[kHeaderLength - 1]);
  if (u == nullptr) return Exception(MODBUS_EXCEPTION_GATEWAY_PATH);
  if (u->tags.size() > size_t(kTableTags)) return Exception(MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
  const uint8_t *pdu = req + kHeaderLength;
  if (IsWrite(f)) return Write(*u, o, f, pdu);
  return Read(*u, tags, o, f, Word(pdu + 1), Word(pdu + 3), table);
}

}  // namespace ztool::modbus
