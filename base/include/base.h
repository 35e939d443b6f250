/* libbase: the core library (runtime, grammar model, grammar files and the
 * mapping engine).  Includes every public header of the library. */
#ifndef VX_BASE_H
#define VX_BASE_H

#include "basetypes.h"
#include "rc.h"
#include "mem.h"
#include "trace.h"
#include "log.h"
#include "locks.h"
#include "sortcol.h"
#include "strutil.h"
#include "byteorder.h"
#include "wykstring.h"
#include "stringfactory.h"
#include "encodingdetector.h"
#include "gio.h"
#include "bytestorage.h"
#include "bytearray.h"
#include "byteview.h"
#include "bits.h"
#include "value.h"
#include "expressionevaluator.h"
#include "xmlwriter.h"
#include "grammartypes.h"
#include "grammarscript.h"
#include "scriptservices.h"
#include "grammar.h"
#include "grammarmanager.h"
#include "structure.h"
#include "structureelement.h"
#include "results.h"
#include "statemachine.h"

#endif
