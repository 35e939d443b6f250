/* Grammar-reference elements (ELEMENT_GRAMMAR_REF): hand the rest of the
 * enclosing structure to another grammar, named by a grammar file name, a
 * uniform type identifier or a file extension.  The mapper's grammar
 * registry finds the grammar (by file name first, then type identifier,
 * then extension) and a nested run maps the element's byte range into the
 * same Results; the element itself consumes no bits.  Nested references
 * stop at 32 levels.
 *
 * Each name is the element's own, else the parent element's, recursively.
 * The setters keep a copy (NULL: none) and always announce their code:
 * file name 39, type identifier 37, file extension 38.
 *
 * Every function returns an RC; a NULL element gives 8
 * (RC_INVALID_PARAMETER, traced) in the setters and NULL with RC 0 in the
 * queries; a NULL out parameter gives 8; a setter given an element of
 * another kind gives 9 (RC_INVALID_CONTEXT); handed-out Strings are
 * borrowed. */
#ifndef VX_ELEMENTGRAMMARREF_H
#define VX_ELEMENTGRAMMARREF_H

#include "basetypes.h"
#include "grammartypes.h"

VX_EXTERN_C_BEGIN

RC StructureElementGrammarRefQueryFileName(HSTRUCTUREELEMENT hElement, HSTRING *phFileName);
RC StructureElementGrammarRefSetFileName(HSTRUCTUREELEMENT hElement, HSTRING hFileName);
RC StructureElementGrammarRefQueryUTI(HSTRUCTUREELEMENT hElement, HSTRING *phUTI);
RC StructureElementGrammarRefSetUTI(HSTRUCTUREELEMENT hElement, HSTRING hUTI);
RC StructureElementGrammarRefQueryFileExtension(HSTRUCTUREELEMENT hElement, HSTRING *phExtension);
RC StructureElementGrammarRefSetFileExtension(HSTRUCTUREELEMENT hElement, HSTRING hExtension);

VX_EXTERN_C_END

#endif
