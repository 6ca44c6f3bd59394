#include <Loomwork/Atomic.h>

// Atomic is header-only; this unit keeps the library's one-source-per-header layout and
// checks that the header stands alone.
