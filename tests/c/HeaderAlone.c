/* The public header on its own as C11: it includes all that it uses. */
#include "OrvInterface.h"
