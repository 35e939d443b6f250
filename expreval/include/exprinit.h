/* The built-in functions and constants of expressions.
 *
 * Functions (id, name, value arguments, reference arguments; "n.." is n or
 * more).  Those marked * fail with 23 on a math error: the math library
 * sets errno, or the result is a NaN out of arguments without one, or an
 * infinity out of finite arguments.
 *   1 abs 1          2 mod 2 *        3 ipart 1 *      4 fpart 1 *
 *   5 min 1..        6 max 1..        7 pow 2 *        8 sqrt 1 *
 *   9 sin 1 *       10 sinh 1 *      11 asin 1 *      12 cos 1 *
 *  13 cosh 1 *      14 acos 1 *      15 tan 1 *       16 tanh 1 *
 *  17 atan 1 *      18 atan2 2 *     19 log 1 *       20 pow10 1 *
 *  21 ln 1 *        22 exp 1 *       23 logn 2        24 ceil 1
 *  25 floor 1       26 rand 0,&1     27 random 2,&1   28 randomize 0,&1
 *  29 deg 1         30 rad 1         31 recttopolr 2 * 32 recttopola 2
 *  33 poltorectx 2 * 34 poltorecty 2 * 35 if 3        36 select 3..4
 *  37 equal 2       38 above 2       39 below 2       40 avg 1..
 *  41 clip 3        42 clamp 3       43 pntchange 5   44 poly 2..
 *  45 and 2         46 or 2          47 not 1         48 for 4..
 *  49 many 1..
 * "if", "select" and "for" evaluate only the arguments they need; all
 * others evaluate every argument, left to right.
 *
 * Constants: M_E, M_LOG2E, M_LOG10E, M_LN2, M_LN10, M_PI, M_PI_2, M_PI_4,
 * M_1_PI, M_2_PI, M_1_SQRTPI (0.56418958354776), M_2_SQRTPI, M_SQRT2,
 * M_1_SQRT2. */
#ifndef VX_EXPRINIT_H
#define VX_EXPRINIT_H

#include "exprtypes.h"

VX_EXTERN_C_BEGIN

/* Adds the 49 built-in functions in the order of their ids (so iteration
 * would meet them in reverse).  Stops at the first failure and returns its
 * code (6 when one is already there, 1 no memory); 2 NULL list; 0 success. */
int exprFuncListInit(EXPR_FUNC_LIST *list);

/* Adds the 14 constants in the order above.  Codes as exprFuncListInit. */
int exprValListInit(EXPR_VALUE_LIST *list);

VX_EXTERN_C_END

#endif
