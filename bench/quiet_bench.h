// What the quiet line after a failed attempt costs: nothing on a scan of
// empty addresses, at most as much again for a silent station in the poll
// table, and the wait between the attempts of a query.
#pragma once

namespace bench {

void QuietRows();

}  // namespace bench
