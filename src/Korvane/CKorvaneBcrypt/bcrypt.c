/* The bcrypt password hash (Provos and Mazieres, 1999) for "$2a$" and "$2b$" settings. */
#include "Korvane/CKorvaneBcrypt/CKorvaneBcrypt.h"

#include <errno.h>
#include <string.h>

// Six words are three 64-bit Blowfish blocks.
#define BCRYPT_WORDS 6 /* "OrpheanBeholderScryDoubt" */
#define BCRYPT_SALT_LEN 16
#define BCRYPT_HASH_LEN 23 /* of the 24 enciphered bytes */
#define BCRYPT_MIN_COST 4
#define BCRYPT_MAX_COST 31
#define BCRYPT_MAX_KEY 72

static const char alphabet[] = "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

/* ASCII code to its value in `alphabet`, 255 outside it. */
static const uint8_t index_64[128] = {
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 0,   1,   54,  55,  56,  57,  58,  59,  60,  61,  62,
    63,  255, 255, 255, 255, 255, 255, 255, 2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  12,
    13,  14,  15,  16,  17,  18,  19,  20,  21,  22,  23,  24,  25,  26,  27,  255, 255, 255, 255,
    255, 255, 28,  29,  30,  31,  32,  33,  34,  35,  36,  37,  38,  39,  40,  41,  42,  43,  44,
    45,  46,  47,  48,  49,  50,  51,  52,  53,  255, 255, 255, 255, 255};

// The unsigned copy keeps characters above 127 from becoming a negative index. The terminating
// zero gives 255 too, which is how decoding notices the end of a text.
static uint8_t char64(char c)
{
    const unsigned char u = (unsigned char)c;
    return u < 128 ? index_64[u] : 255;
}

/* Reads 4 characters per 3 bytes and stops once `len` bytes are written. */
static int decode_base64(uint8_t* out, size_t len, const char* text)
{
    // Each character is tested before the next is read, so a text that ends early fails at its
    // terminating zero and nothing beyond it is touched.
    uint8_t* bp = out;
    const char* p = text;
    while (bp < out + len) {
        const uint8_t c1 = char64(p[0]);
        if (c1 == 255) {
            return -1;
        }
        const uint8_t c2 = char64(p[1]);
        if (c2 == 255) {
            return -1;
        }
        *bp++ = (uint8_t)((c1 << 2) | ((c2 & 0x30) >> 4));
        // A 16-byte salt ends here: five full groups give 15 bytes, and two more characters give
        // the last, 22 in all. The low four bits of the 22nd character are dropped.
        if (bp >= out + len) {
            break;
        }
        const uint8_t c3 = char64(p[2]);
        if (c3 == 255) {
            return -1;
        }
        *bp++ = (uint8_t)(((c2 & 0x0f) << 4) | ((c3 & 0x3c) >> 2));
        if (bp >= out + len) {
            break;
        }
        const uint8_t c4 = char64(p[3]);
        if (c4 == 255) {
            return -1;
        }
        *bp++ = (uint8_t)(((c3 & 0x03) << 6) | c4);
        p += 4;
    }
    return 0;
}

// The caller provides the room, terminating zero included: 23 bytes for 16 bytes of data, 32 for
// 23.
int korvane_encode_base64(char* out, const uint8_t* data, size_t len)
{
    if (len == 0) { // an empty input may come without a buffer, and null + 0 is undefined in C
        *out = '\0';
        return 0;
    }
    char* bp = out;
    const uint8_t* p = data;
    const uint8_t* end = data + len;
    while (p < end) {
        // From here on c1 carries the bits not yet written, already shifted into place for the
        // next character. A lone byte ff gives "9" from its upper six bits, then "u" from the two
        // left over.
        uint8_t c1 = *p++;
        *bp++ = alphabet[c1 >> 2];
        c1 = (uint8_t)((c1 & 0x03) << 4);
        if (p >= end) {
            *bp++ = alphabet[c1];
            break;
        }
        uint8_t c2 = *p++;
        c1 |= (c2 >> 4) & 0x0f;
        *bp++ = alphabet[c1];
        c1 = (uint8_t)((c2 & 0x0f) << 2);
        // Two bytes left at the end give three characters, and one byte gives two, with no padding
        // after them.
        if (p >= end) {
            *bp++ = alphabet[c1];
            break;
        }
        c2 = *p++;
        c1 |= (c2 >> 6) & 0x03;
        *bp++ = alphabet[c1];
        *bp++ = alphabet[c2 & 0x3f];
    }
    *bp = '\0';
    return 0;
}

static int is_digit(char c)
{
    return c >= '0' && c <= '9';
}

int korvane_bcrypt_hashpass(const char* pass, const char* setting, char* out, size_t outlen)
{
    // The tests run left to right and stop at the first mismatch, so a short setting is not read
    // past its terminating zero. The length test comes first, so every later write to out fits.
    if (outlen < KORVANE_BCRYPT_HASH_TEXT_SIZE || setting[0] != '$' || setting[1] != '2') {
        goto inval;
    }
    const char minor = setting[2];
    if ((minor != 'a' && minor != 'b') || setting[3] != '$' || !is_digit(setting[4]) ||
        !is_digit(setting[5]) || setting[6] != '$') {
        goto inval;
    }
    const int cost = (setting[4] - '0') * 10 + (setting[5] - '0');
    if (cost < BCRYPT_MIN_COST || cost > BCRYPT_MAX_COST) {
        goto inval;
    }
    uint8_t salt[BCRYPT_SALT_LEN];
    // Only the 22 salt characters are read and what follows is ignored, so a complete 60-character
    // hash can serve as the setting when a password is checked against it.
    if (decode_base64(salt, sizeof salt, setting + 7) != 0) {
        goto inval;
    }

    /* "$2b$" caps the key at 72 bytes plus the terminating zero; "$2a$" keeps the historic wrap of
     * the length in one byte, so that old hashes still verify. */
    const size_t passlen = strlen(pass);
    uint16_t keylen;
    if (minor == 'b') {
        // The cut comes before the narrowing to 16 bits: a password of 100 bytes gives 73.
        keylen = (uint16_t)((passlen > BCRYPT_MAX_KEY ? BCRYPT_MAX_KEY : passlen) + 1);
    } else {
        // A password of 300 bytes gives 301 - 256 = 45, so just its first 45 bytes count.
        keylen = (uint8_t)(passlen + 1);
    }
    const uint8_t* key = (const uint8_t*)pass;

    korvane_blf_ctx state;
    korvane_Blowfish_initstate(&state);
    korvane_Blowfish_expandstate(&state, salt, sizeof salt, key, keylen);
    // Each step of cost doubles the work: 10 means 1,024 passes, 31 about two billion. The 64-bit
    // type matters because 2^31 does not fit a signed 32-bit int.
    const uint64_t rounds = (uint64_t)1 << cost;
    for (uint64_t i = 0; i < rounds; ++i) {
        // Password before salt, the reverse of bcrypt_hash in the key derivation; the order is
        // part of the format, and changing it would invalidate stored hashes.
        korvane_Blowfish_expand0state(&state, key, keylen);
        korvane_Blowfish_expand0state(&state, salt, sizeof salt);
    }

    static const uint8_t magic[] = "OrpheanBeholderScryDoubt";
    uint32_t cdata[BCRYPT_WORDS];
    uint16_t j = 0;
    // j carries the read position from call to call, so the 24 letters are taken once, four to a
    // word.
    for (int i = 0; i < BCRYPT_WORDS; ++i) {
        cdata[i] = korvane_Blowfish_stream2word(magic, 4 * BCRYPT_WORDS, &j);
    }
    for (int i = 0; i < 64; ++i) {
        korvane_blf_enc(&state, cdata, BCRYPT_WORDS / 2);
    }
    uint8_t ciphertext[4 * BCRYPT_WORDS];
    // Highest byte first, matching the big-endian way the words were read.
    for (int i = 0; i < BCRYPT_WORDS; ++i) {
        ciphertext[4 * i] = (uint8_t)(cdata[i] >> 24);
        ciphertext[4 * i + 1] = (uint8_t)(cdata[i] >> 16);
        ciphertext[4 * i + 2] = (uint8_t)(cdata[i] >> 8);
        ciphertext[4 * i + 3] = (uint8_t)cdata[i];
    }

    // The prefix is rebuilt from the parsed values; a cost of 5 is written as "05", since the
    // setting must have two digits.
    out[0] = '$';
    out[1] = '2';
    out[2] = minor;
    out[3] = '$';
    out[4] = (char)('0' + cost / 10);
    out[5] = (char)('0' + cost % 10);
    out[6] = '$';
    // Encoded again from the 16 bytes, so the last salt character can differ from the setting's
    // where that one had dropped bits. The terminating zero lands at position 29, where the next
    // call begins and overwrites it.
    korvane_encode_base64(out + 7, salt, sizeof salt);
    // The 23 bytes give 31 characters at positions 29 to 59, with the terminating zero at 60: the
    // 61 bytes demanded at the top.
    korvane_encode_base64(out + 7 + 22, ciphertext, BCRYPT_HASH_LEN);

    explicit_bzero(&state, sizeof state);
    explicit_bzero(cdata, sizeof cdata);
    explicit_bzero(ciphertext, sizeof ciphertext);
    return 0;

// Every jump here happens before out is written and before the password enters the Blowfish state,
// so there is nothing to undo or wipe.
inval:
    errno = EINVAL;
    return -1;
}
