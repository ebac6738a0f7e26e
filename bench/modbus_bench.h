// Figures of the Modbus/TCP server, `zentrik modbus` against the simulator,
// beside a libmodbus server of the same size answering from memory (the
// floor for this library on this machine): the round trip of a read of 8
// registers, the reads per second and server CPU with 16 clients, and the
// poll cycle while the server is busy.
#pragma once

namespace bench {

void ModbusRows();

}  // namespace bench
