// Figures of the line diagnostics: their cost per exchange attempt, and the
// poll cycle with a trace callback.
#pragma once

namespace bench {

void DiagRows();

}  // namespace bench
