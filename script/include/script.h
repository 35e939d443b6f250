/* libscript: script engines and the script runner.  Includes every public
 * header of the library. */
#ifndef VX_SCRIPT_H
#define VX_SCRIPT_H

#include <base.h>
#include "scriptengine.h"
#include "scriptrunner.h"

#endif
