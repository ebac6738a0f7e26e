// What a Modbus request asks of the gateway: the registers or bits it reads,
// filled in from the tags' values, the whole tags it writes, or the
// exception that answers it. No I/O: the server does the line and the
// socket, so that any frame can be fed to this alone.
#pragma once

#include <modbus.h>

#include <cstdint>
#include <vector>

#include "map.h"
#include "value_text.h"
#include "zentrik/zentrik.h"

namespace ztool::modbus {

// A tag's value as the library holds it, and whether it was read now.
struct Reading {
  bool live;
  uint32_t value;  // the library's 32 bits (ValTegFloatC)
};

class TagSource {
 public:
  virtual Reading Read(int teg) const = 0;

 protected:
  ~TagSource() = default;
};

struct HandlerOptions {
  WordOrder order = WordOrder::kHighFirst;
  bool read_only = false;
};

struct TagWrite {
  int teg;
  Value value;
};

struct Decision {
  enum Kind {
    kReply,      // answer with modbus_reply from the table (reads), or once
                 // every write is done (writes)
    kException,  // answer with `exception`, nothing queued
    kClose,      // no Modbus/TCP frame: drop the connection
  };
  Kind kind = kReply;
  uint8_t exception = 0;
  std::vector<TagWrite> writes;
};

// The Modbus/TCP header before the function code: transaction, protocol,
// length, unit.
constexpr int kHeaderLength = 7;

// Tags one table holds at most: the library's 200.
constexpr int kTableTags = ZENTRIK_TEGS;

// A table for Decide of kTableTags tags: coils and registers; null when out
// of memory. Free it with modbus_mapping_free.
modbus_mapping_t *NewTable();

// Decides the request `req`, the `len` bytes of a whole Modbus/TCP frame
// (the 7-byte header, then function and data) as modbus_receive gives it.
// A read fills the requested range of `table`.
Decision Decide(const Map &map, const TagSource &tags, const HandlerOptions &o, const uint8_t *req,
                int len, modbus_mapping_t *table);

// Whether the frame's function is one that Decide carries out (for the
// others the server need not trust libmodbus's idea of the frame's length).
bool KnownFunction(uint8_t function);

}  // namespace ztool::modbus
