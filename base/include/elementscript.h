/* Script elements (ELEMENT_SCRIPT): run a Lua or Python script at their
 * place in a structure while it is mapped.  The script runs on the mapping
 * run's own engine of its language (so the script elements of one run share
 * their globals) and sees currentStructure, currentElement, currentOffset,
 * currentOffsetBits, remainingSize and remainingSizeBits.  It may map
 * structures and elements itself; it consumes what those mapped, or the
 * number of bytes it returns; returning true stops the structure.
 *
 * The script is the element's own, else the parent element's, recursively.
 * Unless said otherwise every function returns an RC; a NULL element gives
 * 8 (RC_INVALID_PARAMETER, traced) in the setters and none with RC 0 in the
 * queries; a NULL out parameter gives 8; a setter given an element of
 * another kind gives 9 (RC_INVALID_CONTEXT); handed-out handles are
 * borrowed. */
#ifndef VX_ELEMENTSCRIPT_H
#define VX_ELEMENTSCRIPT_H

#include "basetypes.h"
#include "grammarscript.h"
#include "grammartypes.h"

VX_EXTERN_C_BEGIN

RC StructureElementScriptQueryScript(HSTRUCTUREELEMENT hElement, HSCRIPT *phScript);
/* The language and source of the own script, else the parent's; 0 and
 * NULL at the end of the chain. */
RC StructureElementScriptQueryLanguage(HSTRUCTUREELEMENT hElement, SCRIPT_LANGUAGE *pLanguage);
RC StructureElementScriptQuerySource(HSTRUCTUREELEMENT hElement, HSTRING *phSource);
/* Keeps a reference to the script (NULL: none); announces 33 unless it is
 * the stored one. */
RC StructureElementScriptSetScript(HSTRUCTUREELEMENT hElement, HSCRIPT hScript);
/* Set the own script's source (a copy; 32) or language (34); an element
 * without a script of its own gets a new one (language Lua) first. */
RC StructureElementScriptSetSource(HSTRUCTUREELEMENT hElement, HSTRING hSource);
RC StructureElementScriptSetLanguage(HSTRUCTUREELEMENT hElement, SCRIPT_LANGUAGE language);

VX_EXTERN_C_END

#endif
