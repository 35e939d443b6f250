/* The public headers are C-compatible: this file includes every umbrella
 * header as C11 and calls one function so that the link is checked too. */
#include <base.h>
#include <expreval.h>
#include <script.h>
#include <stdio.h>
#include <string.h>

int main(void)
{
    const char *text = NULL;
    if (ErrorQueryText(RC_INVALID_PARAMETER, &text) != RC_SUCCESS || strcmp(text, "Invalid Parameter") != 0) {
        fprintf(stderr, "ErrorQueryText failed\n");
        return 1;
    }
    return 0;
}
