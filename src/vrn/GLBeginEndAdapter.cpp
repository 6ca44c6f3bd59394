#include <vrn/GLBeginEndAdapter.h>

// The adapter is inline: each call is one GL call.
