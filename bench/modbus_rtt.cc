// The reference: libmodbus's own RTU master and slave over a socat pair.
#include <modbus.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "child.h"
#include "clock.h"
#include "rtt.h"

namespace bench {
namespace {

constexpr int kRegisters = 40;  // 80 data bytes, as 20 Floats
constexpr int kSlave = 1;

// Runs 1, 4, 7 up to 118 for register 39. No two registers share a value, so a shifted or swapped
// reply is noticed.
uint16_t Value(int i) { return uint16_t(3 * i + 1); }

using Context = std::unique_ptr<modbus_t, void (*)(modbus_t*)>;

// The context is owned from the start, so the throw below frees it as well.
Context Connect(const std::string& path) {
  Context ctx(modbus_new_rtu(path.c_str(), 115200, 'N', 8, 1), modbus_free);
  if (!ctx || modbus_set_slave(ctx.get(), kSlave) != 0 ||
      modbus_connect(ctx.get()) != 0)
    throw std::runtime_error("libmodbus cannot open " + path);
  return ctx;
}

// Reports only once the port is open and the registers are filled, so the parent does not go on to
// a slave that cannot answer yet.
[[noreturn]] void Serve(const std::string& path, int ready) {
  Context ctx = Connect(path);
  modbus_mapping_t* map = modbus_mapping_new(0, 0, kRegisters, 0);
  if (map == nullptr) throw std::runtime_error("modbus_mapping_new failed");
  for (int i = 0; i < kRegisters; ++i) map->tab_registers[i] = Value(i);
  if (write(ready, "ok\n", 3) != 3) throw std::runtime_error("cannot report");
  uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
  for (;;) {
    const int n = modbus_receive(ctx.get(), query);
    // Errors and ignored requests give n <= 0; they get no reply and the loop just waits for the
    // next request.
    if (n > 0) modbus_reply(ctx.get(), query, n, map);
  }
}

bool Right(int count, const uint16_t* regs) {
  if (count != kRegisters) return false;
  for (int i = 0; i < kRegisters; ++i)
    if (regs[i] != Value(i)) return false;
  return true;
}

bool ReadOnce(modbus_t* ctx) {
  uint16_t regs[kRegisters];
  return Right(modbus_read_registers(ctx, 0, kRegisters, regs), regs);
}

}  // namespace

void ModbusRead40(benchmark::State& state) {
  // Declared first and so destroyed last: the slave and the master go before the line they have
  // open.
  SocatPair pair;
  Child slave([&](int ready) { Serve(pair.B(), ready); });
  Context master = Connect(pair.A());
  // The first request may meet a line that is still settling.
  bool up = false;
  for (int i = 0; i < 5 && !up; ++i) up = ReadOnce(master.get());
  if (!up) {
    state.SkipWithError("the libmodbus slave does not answer");
    return;
  }
  RoundTrips trips(state);
  int bad = 0;
  uint16_t regs[kRegisters];
  for (auto _ : state) {
    const int64_t start = NowNs();
    const int count = modbus_read_registers(master.get(), 0, kRegisters, regs);
    trips.Add(NowNs() - start);
    // Checked after the time is recorded, so comparing 40 registers adds nothing to the round
    // trip.
    bad += !Right(count, regs);
  }
  trips.Report(bad);
}

}  // namespace bench
