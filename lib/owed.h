// The replies a station may still owe. The protocol carries no sequence
// number, so a late reply looks like the reply to the station's next
// request of the same code and data length. A request that got no reply
// of its own leaves its reply owed for LateMs; a station answers in
// order, so once a reply is heard that no owed one can be, nothing older
// follows. All of it under LineLock.
#pragma once

#include <atomic>
#include <cstdint>

namespace zentrik {

// How late a reply may begin after its request, or after the station's
// previous reply heard, and still never be taken for another request.
constexpr uint32_t kLateMs = 1300;
// The limit in use, kLateMs; tests that run cases back to back shorten it.
extern std::atomic<uint32_t> LateMs;

// The replies a request takes, or a station may send: a reply code and a
// range of data lengths.
struct ReplyKind {
  uint8_t code;
  uint16_t lo, hi;
};

// Whether a request of `kind` may go to `station`: no reply it takes can
// be one the station owes. With `twins`, an owed reply of the identical
// request (`request`, a hash of its bytes) does not count: whichever of
// the two a reply answers, it carries the same.
bool Free(uint8_t station, ReplyKind kind, uint64_t request, bool twins);

// Whether some station owes replies, or did until its time ran out and
// nobody has looked since: what came meanwhile may still be unread.
bool AnyOwed();
// Whether some station's owed replies can no longer come and nobody has
// looked since.
bool Overdue();
// Once what came meanwhile has been read: clears the stations whose owed
// replies can no longer come.
void Expire();
// Milliseconds until the first station owing replies is clear, 0 when its
// time ran out; -1 when none owes any.
int32_t UntilClear();

// Every reply with an intact header among the `n` bytes, read while no
// request was on the line, counts as heard.
void HeardIn(const uint8_t *b, int n, uint32_t now);

// After an exchange with `station` whose request of `kind` (hash
// `request`) went on the line at `sent` (`wrote` false: it never did, or
// the device went away with it), given the `n` bytes read. A reply naming
// the station that no owed one can be is the request's own: the station is
// clear. Else its reply is owed from then on.
void Settle(uint8_t station, ReplyKind kind, uint64_t request, bool wrote,
            uint32_t sent, const uint8_t *b, int n);

}  // namespace zentrik
