/* Custom elements (ELEMENT_CUSTOM): elements whose bytes a script of type
 * DataType decodes.  When the mapper reaches the element, a script runner
 * is made for the element's script and its parseByteRange entry function
 * receives the element's bit range and adds its own results; one runner
 * (with its own engine) per read, so nothing survives from one element to
 * the next.
 *
 * The script and the length are inherited from the parent element when the
 * element has none of its own.  Unless said otherwise every function
 * returns an RC and a NULL element in a setter gives 8
 * (RC_INVALID_PARAMETER, traced) and one of another kind 9
 * (RC_INVALID_CONTEXT); handed-out handles are borrowed. */
#ifndef VX_ELEMENTCUSTOM_H
#define VX_ELEMENTCUSTOM_H

#include "basetypes.h"
#include "grammartypes.h"

VX_EXTERN_C_BEGIN

/* A new custom element (count 1) named hName with the kind's defaults and
 * the script (StructureElementCustomSetScript).  NULL out gives 8; on
 * failure nothing is handed out. */
RC StructureElementCreateCustom(HSTRUCTUREELEMENT *phElement, HSTRING hName, HSCRIPT hScript);
/* Keeps a reference to the script (NULL: none, the parent's applies);
 * announces 33 unless it is the stored one. */
RC StructureElementCustomSetScript(HSTRUCTUREELEMENT hElement, HSCRIPT hScript);
/* The own script, else the parent's, recursively; NULL (RC 0) for a NULL
 * element or when there is none.  NULL out gives 8. */
RC StructureElementCustomQueryScript(HSTRUCTUREELEMENT hElement, HSCRIPT *phScript);

VX_EXTERN_C_END

#endif
