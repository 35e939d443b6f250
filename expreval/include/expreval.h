/* libexpreval: the expression language.  Includes every public header of
 * the library. */
#ifndef VX_EXPREVAL_H
#define VX_EXPREVAL_H

#endif
