// ASCII character classes of the expression language.  They never consult
// the process locale, so a user's locale cannot change what a text means.
#pragma once

inline bool exprIsDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

inline bool exprIsHexDigit(unsigned char c)
{
    return exprIsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

inline bool exprIsLetter(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// First byte of an identifier in a text.
inline bool exprIsIdentStart(unsigned char c)
{
    return exprIsLetter(c) || c == '_';
}

// Any byte of a list entry's name; the later bytes of an identifier.
inline bool exprIsIdentChar(unsigned char c)
{
    return exprIsLetter(c) || exprIsDigit(c) || c == '_' || c == '.';
}

// The blanks of the POSIX locale.
inline bool exprIsBlank(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
