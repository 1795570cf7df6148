// Opal: the linked decoder of RealMedia files (RealAudio 1.0/2.0, cook, sipr, atrac3).
#include "push_decoder.h"

PELLMILL_LINKED_EXPORTS(Opal)
