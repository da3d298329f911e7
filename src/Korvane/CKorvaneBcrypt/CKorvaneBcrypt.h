/* Flat C interface of the bcrypt module: Blowfish, the bcrypt password hash and bcrypt_pbkdf.
 * Every buffer and state belongs to the caller; the only module-wide value is the SHA-512 hook. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KORVANE_BLF_N 16 /* rounds */
#define KORVANE_BCRYPT_HASHSIZE 32
#define KORVANE_SHA512_DIGEST_LENGTH 64
#define KORVANE_BCRYPT_PBKDF_MAX_OUTPUT 1024
#define KORVANE_BCRYPT_PBKDF_MAX_SALT (1u << 20)
#define KORVANE_BCRYPT_HASH_TEXT_SIZE 61 /* 60 characters and the terminating zero */

/* Four S-boxes, then the P-array: 4,168 bytes. */
typedef struct {
    uint32_t S[4][256];
    uint32_t P[KORVANE_BLF_N + 2];
} korvane_blf_ctx;

/* SHA-512 of `inlen` bytes at `in` into the 64 bytes at `out`. The result is ignored. */
typedef int (*korvane_sha512_fn)(uint8_t* out, const uint8_t* in, uint64_t inlen);

/* Empty until the library installs its SHA-512; bcrypt_pbkdf must not run before that. */
extern korvane_sha512_fn korvane_crypto_hash_sha512;
void korvane_set_crypto_hash_sha512(korvane_sha512_fn fn);

/* bcrypt_pbkdf: 0 and the derived bytes, or -1 with `out` filled from the system random source when
 * the inputs are refused (rounds 0, empty password, salt empty or over 2^20 bytes, output 0 or over
 * 1,024 bytes) or the scratch buffer cannot be had. */
int korvane_bcrypt_pbkdf(const uint8_t* pass, size_t passlen, const uint8_t* salt, size_t saltlen,
                         uint8_t* out, size_t outlen, uint32_t rounds);

/* The bcrypt password hash for a "$2a$" or "$2b$" setting: 0 and the 60-character text, or -1 with
 * errno EINVAL (output untouched) for a bad setting or an output shorter than 61 bytes. */
int korvane_bcrypt_hashpass(const char* pass, const char* setting, char* out, size_t outlen);

/* bcrypt's own Base64 (alphabet "./A-Za-z0-9", no padding); writes a terminating zero. Returns 0. */
int korvane_encode_base64(char* out, const uint8_t* data, size_t len);

void korvane_Blowfish_initstate(korvane_blf_ctx* c);
void korvane_Blowfish_encipher(const korvane_blf_ctx* c, uint32_t* xl, uint32_t* xr);
void korvane_Blowfish_decipher(const korvane_blf_ctx* c, uint32_t* xl, uint32_t* xr);
/* The next four bytes of `data` as a big-endian word, cycling to the start; advances `*current`. */
uint32_t korvane_Blowfish_stream2word(const uint8_t* data, uint16_t databytes, uint16_t* current);
void korvane_Blowfish_expand0state(korvane_blf_ctx* c, const uint8_t* key, uint16_t keybytes);
void korvane_Blowfish_expandstate(korvane_blf_ctx* c, const uint8_t* data, uint16_t databytes,
                                  const uint8_t* key, uint16_t keybytes);

void korvane_blf_key(korvane_blf_ctx* c, const uint8_t* key, uint16_t len);
/* Word pairs in host order, `blocks` of them. */
void korvane_blf_enc(const korvane_blf_ctx* c, uint32_t* data, uint16_t blocks);
void korvane_blf_dec(const korvane_blf_ctx* c, uint32_t* data, uint16_t blocks);
/* Bytes in place, 8-byte big-endian blocks; `len` a positive multiple of 8. */
void korvane_blf_ecb_encrypt(const korvane_blf_ctx* c, uint8_t* data, uint32_t len);
void korvane_blf_ecb_decrypt(const korvane_blf_ctx* c, uint8_t* data, uint32_t len);
void korvane_blf_cbc_encrypt(const korvane_blf_ctx* c, const uint8_t* iv, uint8_t* data, uint32_t len);
void korvane_blf_cbc_decrypt(const korvane_blf_ctx* c, const uint8_t* iv, uint8_t* data, uint32_t len);

#ifdef __cplusplus
}
#endif
