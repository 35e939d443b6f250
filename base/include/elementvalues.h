/* The values an element may take: its minimum and maximum value and its
 * fixed values (the named values that mean something; with must-match the
 * mapping fails unless one fits), and the VALUE_TYPE its values have.
 *
 * Each is inherited from the parent element unless set here (elements of
 * a derived structure inherit from the base structure's element of the
 * same name); at the end of the chain there is no minimum, no maximum and
 * no fixed value.  Setters announce their STRUCTURE_ELEMENT_CHANGE code
 * (minimum 21, maximum 22, fixed values 23, fixed values inherited 25)
 * before and after the change (structureelement.h).
 *
 * A setter that takes a Value takes over the caller's reference in every
 * case: when it fails, the Value is released.  Unless said otherwise every function returns an
 * RC, a NULL element in a setter or an Inherited query gives 8
 * (RC_INVALID_PARAMETER, traced), a NULL element in any other query
 * answers the end-of-chain value, and handed-out Values are borrowed. */
#ifndef VX_ELEMENTVALUES_H
#define VX_ELEMENTVALUES_H

#include "basetypes.h"
#include "grammartypes.h"
#include "value.h"

VX_EXTERN_C_BEGIN

/* The smallest / largest accepted value: own when set here (may be NULL:
 * set here to none), else the parent's; NULL at the end of the chain. */
RC StructureElementQueryMinValue(HSTRUCTUREELEMENT hElement, HVALUE *phValue);
RC StructureElementQueryMaxValue(HSTRUCTUREELEMENT hElement, HVALUE *phValue);
/* Stores the Value (NULL: no minimum / maximum) and sets it here. */
RC StructureElementSetMinValue(HSTRUCTUREELEMENT hElement, HVALUE hValue);
RC StructureElementSetMaxValue(HSTRUCTUREELEMENT hElement, HVALUE hValue);
/* Not set here and a parent element exists. */
RC StructureElementQueryMinValueInherited(HSTRUCTUREELEMENT hElement, BOOL *pbInherited);
RC StructureElementQueryMaxValueInherited(HSTRUCTUREELEMENT hElement, BOOL *pbInherited);
/* Sets the set-here flag to the opposite of bInherited; the stored Value
 * is kept and counts again when the flag is set.  Announces 21 / 22. */
RC StructureElementSetMinValueInherited(HSTRUCTUREELEMENT hElement, BOOL bInherited);
RC StructureElementSetMaxValueInherited(HSTRUCTUREELEMENT hElement, BOOL bInherited);

/* Fixed values: the own list when set here, else the parent's; none at the
 * end of the chain.  An index outside 0 to count - 1 gives 2. */
RC StructureElementQueryFixedValueCount(HSTRUCTUREELEMENT hElement, int *pcValues);
RC StructureElementQueryFixedValue(HSTRUCTUREELEMENT hElement, int index, HVALUE *phValue);
/* Appends the Value to the own list and sets the fixed values here.  NULL
 * Value gives 8; 1 when memory runs out. */
RC StructureElementAddFixedValue(HSTRUCTUREELEMENT hElement, HVALUE hValue);
/* Removes the own list's entry at the index (whatever the set-here flag
 * says; the flag is not changed): its wrapper is detached and the Value
 * destroyed.  An index outside 0 to count - 1 of the own list traces "Can't
 * remove fixed value with index '%d' - only '%d' available" and gives 8. */
RC StructureElementRemoveFixedValue(HSTRUCTUREELEMENT hElement, int index);
/* Not set here and a parent element exists. */
RC StructureElementQueryFixedValuesInherited(HSTRUCTUREELEMENT hElement, BOOL *pbInherited);
/* Sets the flag to the opposite of bInherited (25); nothing when it
 * already says so. */
RC StructureElementSetFixedValuesInherited(HSTRUCTUREELEMENT hElement, BOOL bInherited);

/* The type of the element's values: binary 1; number 5 when its effective
 * number type is float, else 4 when signed, else 3; string 6; offset 3;
 * other kinds 0.  A failing number query stores 0 and is returned. */
RC StructureElementQueryValueType(HSTRUCTUREELEMENT hElement, VALUE_TYPE *pType);
/* The same from a type and a signedness, never float (for fixed values read
 * before the number type is known): binary 1, number 4 for SIGNED_TYPE 2
 * else 3, string 6, offset 3, anything else 0. */
VALUE_TYPE ValueTypeFromStructureElementType(ELEMENT_TYPE type, SIGNED_TYPE signedType);

VX_EXTERN_C_END

#endif
