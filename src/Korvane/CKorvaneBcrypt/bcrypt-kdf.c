/* bcrypt_pbkdf, the key derivation of passphrase-protected "openssh-key-v1" files. It calls SHA-512
 * through a hook that the library fills in, so this module needs no hash of its own. */
#include "Korvane/CKorvaneBcrypt/CKorvaneBcrypt.h"

#include <stdlib.h>
#include <string.h>

/* korvane_bcrypt_pbkdf calls this with no test for null and no lock, so it has to be set before
   the first derivation starts. */
korvane_sha512_fn korvane_crypto_hash_sha512 = NULL;

void korvane_set_crypto_hash_sha512(korvane_sha512_fn fn)
{
    korvane_crypto_hash_sha512 = fn;
}

#define BCRYPT_KDF_WORDS 8 /* "OxychromaticBlowfishSwatDynamite" */

/* Makes 32 bytes from two 64-byte digests: both are worked into a fresh Blowfish state, which then
   enciphers a fixed text over and over. */
static void bcrypt_hash(const uint8_t* sha2pass, const uint8_t* sha2salt, uint8_t* out)
{
    korvane_blf_ctx state;
    korvane_Blowfish_initstate(&state);
    korvane_Blowfish_expandstate(&state, sha2salt, KORVANE_SHA512_DIGEST_LENGTH, sha2pass,
                                 KORVANE_SHA512_DIGEST_LENGTH);
    /* The count is fixed, as the caller's rounds set the cost. Salt goes before password here, the
       reverse of korvane_bcrypt_hashpass; swapping them would change every derived key. */
    for (int i = 0; i < 64; ++i) {
        korvane_Blowfish_expand0state(&state, sha2salt, KORVANE_SHA512_DIGEST_LENGTH);
        korvane_Blowfish_expand0state(&state, sha2pass, KORVANE_SHA512_DIGEST_LENGTH);
    }

    static const uint8_t ciphertext[] = "OxychromaticBlowfishSwatDynamite";
    uint32_t cdata[BCRYPT_KDF_WORDS];
    uint16_t j = 0;
    for (int i = 0; i < BCRYPT_KDF_WORDS; ++i) {
        cdata[i] = korvane_Blowfish_stream2word(ciphertext, 4 * BCRYPT_KDF_WORDS, &j);
    }
    /* The eight words form four 64-bit blocks, and each pass enciphers the previous pass's result. */
    for (int i = 0; i < 64; ++i) {
        korvane_blf_enc(&state, cdata, BCRYPT_KDF_WORDS / 2);
    }
    /* Words go out lowest byte first, so 0x01020304 becomes 04 03 02 01; korvane_bcrypt_hashpass
       writes its words the other way round. */
    for (int i = 0; i < BCRYPT_KDF_WORDS; ++i) {
        out[4 * i + 3] = (uint8_t)(cdata[i] >> 24);
        out[4 * i + 2] = (uint8_t)(cdata[i] >> 16);
        out[4 * i + 1] = (uint8_t)(cdata[i] >> 8);
        out[4 * i + 0] = (uint8_t)cdata[i];
    }

    /* Both hold values derived from the password. A plain memset before the return could be
       optimised away. */
    explicit_bzero(cdata, sizeof cdata);
    explicit_bzero(&state, sizeof state);
}

/* A caller that overlooks the -1 is left with unpredictable bytes rather than a constant key. All
   of outlen is filled, even above the accepted maximum, so the buffer must really be that long. */
static int refuse(uint8_t* out, size_t outlen)
{
    if (outlen > 0) {
        arc4random_buf(out, outlen);
    }
    return -1;
}

int korvane_bcrypt_pbkdf(const uint8_t* pass, size_t passlen, const uint8_t* salt, size_t saltlen,
                         uint8_t* out, size_t outlen, uint32_t rounds)
{
    if (rounds < 1 || passlen == 0 || saltlen == 0 || saltlen > KORVANE_BCRYPT_PBKDF_MAX_SALT ||
        outlen == 0 || outlen > KORVANE_BCRYPT_PBKDF_MAX_OUTPUT) {
        return refuse(out, outlen);
    }
    /* The four extra bytes hold the block counter; the limit on the salt keeps this sum small. */
    uint8_t* countsalt = calloc(1, saltlen + 4);
    if (countsalt == NULL) {
        return refuse(out, outlen);
    }
    memcpy(countsalt, salt, saltlen);

    /* Output block c goes to positions c-1, c-1+stride, ...: every block feeds the whole key. */
    const size_t stride = (outlen + KORVANE_BCRYPT_HASHSIZE - 1) / KORVANE_BCRYPT_HASHSIZE;
    /* The number of bytes wanted from each block, never above 32. For 48 bytes of output, stride
       is 2 and amount 24: block 1 fills positions 0, 2 to 46 and block 2 fills 1, 3 to 47. */
    size_t amount = (outlen + stride - 1) / stride;

    uint8_t sha2pass[KORVANE_SHA512_DIGEST_LENGTH];
    uint8_t sha2salt[KORVANE_SHA512_DIGEST_LENGTH];
    uint8_t block[KORVANE_BCRYPT_HASHSIZE];
    uint8_t tmp[KORVANE_BCRYPT_HASHSIZE];
    korvane_crypto_hash_sha512(sha2pass, pass, passlen);

    size_t owed = outlen;
    /* Blocks count from 1, and the counter follows the salt in big-endian order, so each block
       starts from a different hash. */
    for (uint32_t count = 1; owed > 0; ++count) {
        countsalt[saltlen + 0] = (uint8_t)(count >> 24);
        countsalt[saltlen + 1] = (uint8_t)(count >> 16);
        countsalt[saltlen + 2] = (uint8_t)(count >> 8);
        countsalt[saltlen + 3] = (uint8_t)count;

        korvane_crypto_hash_sha512(sha2salt, countsalt, saltlen + 4);
        bcrypt_hash(sha2pass, sha2salt, tmp);
        memcpy(block, tmp, sizeof block);
        /* The first round was done above, so rounds = 1 skips this loop. Later rounds take their
           salt from the previous output, and the block is the XOR of all of them, so none can be
           left out or run out of order. */
        for (uint32_t r = 1; r < rounds; ++r) {
            korvane_crypto_hash_sha512(sha2salt, tmp, sizeof tmp);
            bcrypt_hash(sha2pass, sha2salt, tmp);
            for (size_t k = 0; k < sizeof block; ++k) {
                block[k] ^= tmp[k];
            }
        }

        /* The last block may owe less: for 33 bytes, block 1 gives 17 and block 2 only 16. */
        if (amount > owed) {
            amount = owed;
        }
        size_t written = 0;
        for (; written < amount; ++written) {
            const size_t dest = written * stride + (count - 1);
            /* Happens when a later block has fewer positions than amount: for 67 bytes, stride is
               3 and amount 23, but block 2 would put its 23rd byte at 67. */
            if (dest >= outlen) {
                break;
            }
            out[dest] = block[written];
        }
        /* Subtracts what was stored, not amount. In the 67-byte case block 2 stores 22, which
           leaves 22 for block 3; subtracting 23 would leave position 65 unwritten. */
        owed -= written;
    }

    explicit_bzero(sha2pass, sizeof sha2pass);
    explicit_bzero(sha2salt, sizeof sha2salt);
    explicit_bzero(block, sizeof block);
    explicit_bzero(tmp, sizeof tmp);
    explicit_bzero(countsalt, saltlen + 4);
    free(countsalt);
    return 0;
}
