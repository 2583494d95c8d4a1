// Base64 text forms, standard and URL (the crypto wrappers' names; crypt.h
// includes this header).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Base64 of count bytes into out (out size >= (count + 2) / 3 * 4 + 1, else
// -1). Standard form: alphabet A-Z a-z 0-9 '+' '/', a short last group padded
// with '='. URL form (flag 1): '-' and '_' for 62 and 63, and zero bytes in
// place of the padding, so the text ends there. The text is NUL-terminated;
// returns 4 per group of 3 input bytes (padding positions counted).
int cryptBase64Encode(int urlForm, const void *bytes, int count, char *out, int outSize);

// Decodes up to length characters of text (or up to its NUL) into out and
// returns the number of bytes written; stops at '=' (and at '%' in URL
// form). A character outside the alphabet, or a full output, gives 0.
int cryptBase64Decode(int urlForm, const char *text, int length, void *out, int outSize);

// Value 0..63 of one character, 64 for padding ('=', and '%' in URL form),
// 65 for a character outside the alphabet.
int cryptBase64CharValue(int urlForm, char c);

// Character of a value 0..63, '=' for 64 (NUL in URL form), 0 otherwise.
char cryptBase64CharOf(int urlForm, int value);

// Decoded size of a NUL-terminated text: length * 6 / 8, less one for each
// of the last two characters that is '=' (standard form only).
int cryptBase64DecodedLength(int urlForm, const char *text);

#ifdef __cplusplus
}
#endif
