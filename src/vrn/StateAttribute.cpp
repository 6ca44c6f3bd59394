#include <vrn/StateAttribute.h>

// The base is all inline; this unit keeps the one-source-per-header layout and gives the class's
// type information a home.
