// Onyx: the linked decoder of AVI sound tracks.
#include "push_decoder.h"

PELLMILL_LINKED_EXPORTS(Onyx)
