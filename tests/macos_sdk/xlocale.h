// The Mac's extended locale functions (xlocale(3)) that libc++ calls on Apple,
// declared from their documented signatures, and the character classes of the
// Mac's <ctype.h> that it names. Only their names and types matter to the
// check; the classes' values are this file's own.
#pragma once

#include <locale.h>
#include <stddef.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif
int ___mb_cur_max_l(locale_t loc);
#define MB_CUR_MAX_L(loc) ___mb_cur_max_l(loc)
wint_t btowc_l(int c, locale_t loc);
int wctob_l(wint_t c, locale_t loc);
size_t wcsnrtombs_l(char* dst, const wchar_t** src, size_t nwc, size_t len, mbstate_t* ps, locale_t loc);
size_t wcrtomb_l(char* s, wchar_t wc, mbstate_t* ps, locale_t loc);
size_t mbsnrtowcs_l(wchar_t* dst, const char** src, size_t nms, size_t len, mbstate_t* ps, locale_t loc);
size_t mbrtowc_l(wchar_t* pwc, const char* s, size_t n, mbstate_t* ps, locale_t loc);
int mbtowc_l(wchar_t* pwc, const char* s, size_t n, locale_t loc);
size_t mbrlen_l(const char* s, size_t n, mbstate_t* ps, locale_t loc);
struct lconv* localeconv_l(locale_t loc);
size_t mbsrtowcs_l(wchar_t* dst, const char** src, size_t len, mbstate_t* ps, locale_t loc);
int snprintf_l(char* str, size_t size, locale_t loc, const char* format, ...);
int asprintf_l(char** ret, locale_t loc, const char* format, ...);
int sscanf_l(const char* str, locale_t loc, const char* format, ...);
#ifdef __cplusplus
}
#endif

// The C locale, as xlocale(3) names it.
#define LC_C_LOCALE ((locale_t)0)

#define _CTYPE_A 0x00000100L
#define _CTYPE_C 0x00000200L
#define _CTYPE_D 0x00000400L
#define _CTYPE_G 0x00000800L
#define _CTYPE_L 0x00001000L
#define _CTYPE_P 0x00002000L
#define _CTYPE_S 0x00004000L
#define _CTYPE_U 0x00008000L
#define _CTYPE_X 0x00010000L
#define _CTYPE_B 0x00020000L
#define _CTYPE_R 0x00040000L
