// The crypto wrappers beside the plain Crypto++ calls on the same data: RC4
// against Crypto++'s ARC4, a Diffie-Hellman key pair against Crypto++'s DH
// over the same precomputed group (its key generator an LC_RNG, ours the
// system's secure generator), and the agreement. Adler-32 against zlib is in
// parsetablecrc_bench.
#include <benchmark/benchmark.h>

#include <string.h>
#include <vector>

// Has to stand before arc4.h: Crypto++ exposes ARC4 under CryptoPP::Weak when this macro is set,
// and BM_CryptoppArc4 names the class by that path.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/arc4.h>
#include <cryptopp/dh.h>
#include <cryptopp/rng.h>

#include "hk_bench.h"
#include "crypt.h"

namespace {

// One static buffer serves both RC4 benchmarks and is refilled just when the size changes. The
// ciphers work in place, so the pattern is gone after the first pass; that is harmless, as RC4's
// cost does not depend on the data. Byte 2 starts as 2 * 131 + 7 = 269, cut to 13.
std::vector<uint8_t> &data(size_t n)
{
	static std::vector<uint8_t> b;
	if (b.size() != n) {
		b.resize(n);
		for (size_t i = 0; i < n; i++)
			b[i] = (uint8_t)(i * 131 + 7);
	}
	return b;
}

const uint8_t kKey[16] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 };

void BM_CryptRc4(benchmark::State &state)
{
	auto &b = data((size_t)state.range(0));
	CryptRc4State st;
	// The key schedule runs once, outside the timing; the loop then continues one keystream from
	// iteration to iteration.
	cryptRc4Init(&st, kKey, 16);
	for (auto _ : state) {
		cryptRc4(&st, b.data(), (int)b.size());
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}
BENCHMARK(BM_CryptRc4)->Apply(hkBenchSizes<1 << 20, 1024>);

void BM_CryptoppArc4(benchmark::State &state)
{
	auto &b = data((size_t)state.range(0));
	CryptoPP::Weak::ARC4 rc4(kKey, 16);
	for (auto _ : state) {
		rc4.ProcessString(b.data(), b.size());
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}
BENCHMARK(BM_CryptoppArc4)->Apply(hkBenchSizes<1 << 20, 1024>);

void BM_CryptMakeKeyPair(benchmark::State &state)
{
	cryptInit();
	uint8_t priv[CRYPT_DH_PRIVATE_SIZE], pub[CRYPT_DH_PUBLIC_SIZE];
	for (auto _ : state) {
		cryptMakeKeyPair(priv, pub);
		benchmark::DoNotOptimize(pub[0]);
	}
}
BENCHMARK(BM_CryptMakeKeyPair)->Unit(benchmark::kMicrosecond);

// The same group through Crypto++ directly.
CryptoPP::DH &plainDH()
{
	// Built on first use and kept until the process ends, so both Crypto++ benchmarks share one
	// group and the slow parameter search stays out of their loops.
	static CryptoPP::DH *dh;
	if (!dh) {
		// A fixed seed makes the search for the prime repeatable. The modulus has 512 bits, hence
		// the 64-byte key and secret buffers below.
		CryptoPP::LC_RNG rng(CRYPT_DH_GROUP_SEED);
		dh = new CryptoPP::DH;
		dh->AccessGroupParameters().Initialize(rng, 512);
		// Prepares a table of powers of the generator. It speeds up GenerateKeyPair, but not
		// Agree, whose base is the other side's public key.
		dh->AccessGroupParameters().Precompute(16);
	}
	return *dh;
}

void BM_CryptoppDHKeyPair(benchmark::State &state)
{
	CryptoPP::DH &dh = plainDH();
	CryptoPP::LC_RNG rng(42);
	uint8_t priv[64], pub[64];
	for (auto _ : state) {
		dh.GenerateKeyPair(rng, priv, pub);
		benchmark::DoNotOptimize(pub[0]);
	}
}
BENCHMARK(BM_CryptoppDHKeyPair)->Unit(benchmark::kMicrosecond);

void BM_CryptMakeSharedSecret(benchmark::State &state)
{
	uint8_t privA[64], pubA[64], privB[64], pubB[64], secret[64];
	cryptMakeKeyPair(privA, pubA);
	cryptMakeKeyPair(privB, pubB);
	for (auto _ : state)
		benchmark::DoNotOptimize(cryptMakeSharedSecret(secret, privA, pubB));
}
BENCHMARK(BM_CryptMakeSharedSecret)->Unit(benchmark::kMicrosecond);

void BM_CryptoppDHAgree(benchmark::State &state)
{
	CryptoPP::DH &dh = plainDH();
	CryptoPP::LC_RNG rng(43);
	uint8_t privA[64], pubA[64], privB[64], pubB[64], secret[64];
	dh.GenerateKeyPair(rng, privA, pubA);
	dh.GenerateKeyPair(rng, privB, pubB);
	// The last argument asks Crypto++ to validate pubB, so that check is part of the measured
	// time.
	for (auto _ : state)
		benchmark::DoNotOptimize(dh.Agree(secret, privA, pubB, true));
}
BENCHMARK(BM_CryptoppDHAgree)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
