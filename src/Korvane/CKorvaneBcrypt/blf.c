/* Blowfish (Schneier, 1993) with the key schedules that bcrypt builds on. */
#include "Korvane/CKorvaneBcrypt/CKorvaneBcrypt.h"

#include <pthread.h>
#include <string.h>

/* The initial state is the hexadecimal expansion of pi's fraction: the P-array takes the first 18
 * words, the S-boxes the next 1,024. Rather than carry 8,336 digits as a literal we compute them once
 * with Machin's formula, pi = 16 atan(1/5) - 4 atan(1/239), in fixed point; the published test
 * vectors pin the result. */
enum {
    PI_WORDS = KORVANE_BLF_N + 2 + 4 * 256,
    PI_GUARD = 4,                       /* truncation error stays far below these 128 bits */
    PI_LIMBS = 1 + PI_WORDS + PI_GUARD, /* limb 0 holds the integer part */
};

static korvane_blf_ctx initial_state;
static pthread_once_t initial_state_once = PTHREAD_ONCE_INIT;

/* x[from..] /= d, most significant limb first. */
static void fixed_div(uint32_t* x, size_t from, uint32_t d)
{
    uint64_t rem = 0;
    for (size_t i = from; i < PI_LIMBS; ++i) {
        const uint64_t cur = (rem << 32) | x[i];
        x[i] = (uint32_t)(cur / d);
        rem = cur % d;
    }
}

static void fixed_add(uint32_t* acc, const uint32_t* x)
{
    uint64_t carry = 0;
    for (size_t i = PI_LIMBS; i-- > 0;) {
        const uint64_t sum = (uint64_t)acc[i] + x[i] + carry;
        acc[i] = (uint32_t)sum;
        carry = sum >> 32;
    }
}

static void fixed_sub(uint32_t* acc, const uint32_t* x)
{
    uint64_t borrow = 0;
    for (size_t i = PI_LIMBS; i-- > 0;) {
        const uint64_t sub = (uint64_t)x[i] + borrow;
        borrow = acc[i] < sub;
        acc[i] = (uint32_t)((uint64_t)acc[i] - sub);
    }
}

/* acc += multiplier * atan(1/x) = multiplier * sum (-1)^k / ((2k+1) x^(2k+1)). */
static void add_arctan_inverse(uint32_t* acc, uint32_t multiplier, uint32_t x)
{
    static uint32_t power[PI_LIMBS], term[PI_LIMBS];
    memset(power, 0, sizeof power);
    power[0] = multiplier;
    fixed_div(power, 0, x);
    const uint32_t x2 = x * x;
    size_t first = 0; /* first non-zero limb of power */
    for (uint32_t k = 0;; ++k) {
        while (first < PI_LIMBS && power[first] == 0) {
            ++first;
        }
        if (first == PI_LIMBS) {
            break;
        }
        memcpy(term, power, sizeof term);
        fixed_div(term, first, 2 * k + 1);
        if (k % 2 == 0) {
            fixed_add(acc, term);
        } else {
            fixed_sub(acc, term);
        }
        fixed_div(power, first, x2);
    }
}

static void compute_initial_state(void)
{
    static uint32_t pi[PI_LIMBS];
    add_arctan_inverse(pi, 16, 5);
    static uint32_t minus[PI_LIMBS];
    add_arctan_inverse(minus, 4, 239);
    fixed_sub(pi, minus);
    memcpy(initial_state.P, pi + 1, sizeof initial_state.P);
    memcpy(initial_state.S, pi + 1 + KORVANE_BLF_N + 2, sizeof initial_state.S);
}

void korvane_Blowfish_initstate(korvane_blf_ctx* c)
{
    pthread_once(&initial_state_once, compute_initial_state);
    memcpy(c, &initial_state, sizeof *c);
}

static inline uint32_t F(const korvane_blf_ctx* c, uint32_t x)
{
    return ((c->S[0][x >> 24] + c->S[1][(x >> 16) & 0xff]) ^ c->S[2][(x >> 8) & 0xff]) + c->S[3][x & 0xff];
}

/* Kept file-local and inlined: the exported entry points are interposable in a shared build, so the
 * key schedules would otherwise pay a call per block (they make 521 of them per schedule). */
static inline void encipher(const korvane_blf_ctx* c, uint32_t* xl, uint32_t* xr)
{
    uint32_t l = *xl, r = *xr;
    l ^= c->P[0];
#define BLF_ROUND(a, b, n) (a) ^= F(c, (b)) ^ c->P[(n)]
    BLF_ROUND(r, l, 1);
    BLF_ROUND(l, r, 2);
    BLF_ROUND(r, l, 3);
    BLF_ROUND(l, r, 4);
    BLF_ROUND(r, l, 5);
    BLF_ROUND(l, r, 6);
    BLF_ROUND(r, l, 7);
    BLF_ROUND(l, r, 8);
    BLF_ROUND(r, l, 9);
    BLF_ROUND(l, r, 10);
    BLF_ROUND(r, l, 11);
    BLF_ROUND(l, r, 12);
    BLF_ROUND(r, l, 13);
    BLF_ROUND(l, r, 14);
    BLF_ROUND(r, l, 15);
    BLF_ROUND(l, r, 16);
#undef BLF_ROUND
    *xl = r ^ c->P[KORVANE_BLF_N + 1];
    *xr = l;
}

void korvane_Blowfish_encipher(const korvane_blf_ctx* c, uint32_t* xl, uint32_t* xr)
{
    encipher(c, xl, xr);
}

void korvane_Blowfish_decipher(const korvane_blf_ctx* c, uint32_t* xl, uint32_t* xr)
{
    uint32_t l = *xl, r = *xr;
    l ^= c->P[KORVANE_BLF_N + 1];
    for (int k = KORVANE_BLF_N; k >= 1; k -= 2) {
        r ^= F(c, l) ^ c->P[k];
        l ^= F(c, r) ^ c->P[k - 1];
    }
    *xl = r ^ c->P[0];
    *xr = l;
}

uint32_t korvane_Blowfish_stream2word(const uint8_t* data, uint16_t databytes, uint16_t* current)
{
    uint32_t word = 0;
    uint16_t j = *current;
    for (int i = 0; i < 4; ++i) {
        if (j >= databytes) {
            j = 0;
        }
        word = (word << 8) | data[j];
        ++j;
    }
    *current = j;
    return word;
}

/* Re-key the P-array and S-boxes by enciphering a running block; with `data`, the block is first
 * mixed with the next two words of it (bcrypt's salted schedule). */
static void schedule(korvane_blf_ctx* c, const uint8_t* data, uint16_t databytes, const uint8_t* key,
                     uint16_t keybytes)
{
    uint16_t j = 0;
    for (int i = 0; i < KORVANE_BLF_N + 2; ++i) {
        c->P[i] ^= korvane_Blowfish_stream2word(key, keybytes, &j);
    }
    uint32_t l = 0, r = 0;
    uint16_t d = 0;
    for (int i = 0; i < KORVANE_BLF_N + 2; i += 2) {
        if (data) {
            l ^= korvane_Blowfish_stream2word(data, databytes, &d);
            r ^= korvane_Blowfish_stream2word(data, databytes, &d);
        }
        encipher(c, &l, &r);
        c->P[i] = l;
        c->P[i + 1] = r;
    }
    for (int s = 0; s < 4; ++s) {
        for (int k = 0; k < 256; k += 2) {
            if (data) {
                l ^= korvane_Blowfish_stream2word(data, databytes, &d);
                r ^= korvane_Blowfish_stream2word(data, databytes, &d);
            }
            encipher(c, &l, &r);
            c->S[s][k] = l;
            c->S[s][k + 1] = r;
        }
    }
}

void korvane_Blowfish_expand0state(korvane_blf_ctx* c, const uint8_t* key, uint16_t keybytes)
{
    schedule(c, NULL, 0, key, keybytes);
}

void korvane_Blowfish_expandstate(korvane_blf_ctx* c, const uint8_t* data, uint16_t databytes,
                                  const uint8_t* key, uint16_t keybytes)
{
    schedule(c, data, databytes, key, keybytes);
}

void korvane_blf_key(korvane_blf_ctx* c, const uint8_t* key, uint16_t len)
{
    korvane_Blowfish_initstate(c);
    korvane_Blowfish_expand0state(c, key, len);
}

void korvane_blf_enc(const korvane_blf_ctx* c, uint32_t* data, uint16_t blocks)
{
    for (uint16_t i = 0; i < blocks; ++i, data += 2) {
        encipher(c, data, data + 1);
    }
}

void korvane_blf_dec(const korvane_blf_ctx* c, uint32_t* data, uint16_t blocks)
{
    for (uint16_t i = 0; i < blocks; ++i, data += 2) {
        korvane_Blowfish_decipher(c, data, data + 1);
    }
}

static inline uint32_t load_be32(const uint8_t* p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

static inline void store_be32(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

static void crypt_block(const korvane_blf_ctx* c, uint8_t* block, int decrypt)
{
    uint32_t l = load_be32(block), r = load_be32(block + 4);
    if (decrypt) {
        korvane_Blowfish_decipher(c, &l, &r);
    } else {
        korvane_Blowfish_encipher(c, &l, &r);
    }
    store_be32(block, l);
    store_be32(block + 4, r);
}

void korvane_blf_ecb_encrypt(const korvane_blf_ctx* c, uint8_t* data, uint32_t len)
{
    for (uint32_t i = 0; i + 8 <= len; i += 8) {
        crypt_block(c, data + i, 0);
    }
}

void korvane_blf_ecb_decrypt(const korvane_blf_ctx* c, uint8_t* data, uint32_t len)
{
    for (uint32_t i = 0; i + 8 <= len; i += 8) {
        crypt_block(c, data + i, 1);
    }
}

void korvane_blf_cbc_encrypt(const korvane_blf_ctx* c, const uint8_t* iv, uint8_t* data, uint32_t len)
{
    for (uint32_t i = 0; i + 8 <= len; i += 8) {
        for (int j = 0; j < 8; ++j) {
            data[i + j] ^= iv[j];
        }
        crypt_block(c, data + i, 0);
        iv = data + i;
    }
}

void korvane_blf_cbc_decrypt(const korvane_blf_ctx* c, const uint8_t* iv, uint8_t* data, uint32_t len)
{
    if (len < 8) {
        return;
    }
    /* Back to front, so every block can still see the cipher block before it. */
    for (uint32_t i = (len / 8 - 1) * 8; i >= 8; i -= 8) {
        crypt_block(c, data + i, 1);
        for (int j = 0; j < 8; ++j) {
            data[i + j] ^= data[i - 8 + j];
        }
    }
    crypt_block(c, data, 1);
    for (int j = 0; j < 8; ++j) {
        data[j] ^= iv[j];
    }
}
