#include <vrn/Math.h>

// The scalar helpers are all inline; this unit keeps the header compiled on its own.
