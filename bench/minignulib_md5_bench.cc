// MD5 throughput over 64 MiB in memory, against OpenSSL's MD5 in the same run.
// Counter "ratio" = our throughput / OpenSSL's (target: at least 0.8).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstring>
#include <vector>

#include "SummaryRow.h"
#include "timing.h"
#include "minignulib/md5.h"

namespace {

// 67108864 bytes, which divides into exactly 4096 pieces of 16384.
constexpr size_t kSize = 64u << 20;

// Filled once, on the first call, from a fixed seed, so every run hashes the same bytes.
const std::vector<unsigned char>& data() {
  static const std::vector<unsigned char> bytes = [] {
    std::vector<unsigned char> v(kSize);
    uint32_t x = 12345;
    for (auto& b : v) {
      x = x * 1103515245u + 12345u;
      // Takes bits 16 to 23, because the lowest bits of a generator modulo 2^32 repeat after very
      // short periods.
      b = static_cast<unsigned char>(x >> 16);
    }
    return v;
  }();
  return bytes;
}

// The last piece is cut to what remains, so a length that is no multiple of 16384 also works.
void ours(const unsigned char* p, size_t n, unsigned char digest[16]) {
  md5_context context;
  md5_init(&context);
  // The file checksum feeds 16 KiB reads; feed the same pieces.
  for (size_t at = 0; at < n; at += 16384) md5_update(&context, p + at, static_cast<int32_t>(std::min<size_t>(16384, n - at)));
  md5_final(&context, digest);
}

// Creating and freeing the context falls within the caller's timing, a cost paid once per 64 MiB.
void openssl(const unsigned char* p, size_t n, unsigned char digest[16]) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_md5(), nullptr);
  for (size_t at = 0; at < n; at += 16384) EVP_DigestUpdate(context, p + at, std::min<size_t>(16384, n - at));
  unsigned int length = 0;
  EVP_DigestFinal_ex(context, digest, &length);
  EVP_MD_CTX_free(context);
}

void BM_Md5_64MiB(benchmark::State& state) {
  const auto& bytes = data();
  double ours_total = 0, reference_total = 0;
  for (auto _ : state) {
    unsigned char a[16], b[16];
    double t = seconds([&] { ours(bytes.data(), bytes.size(), a); });
    reference_total += seconds([&] { openssl(bytes.data(), bytes.size(), b); });
    ours_total += t;
    // Only our time is handed over as the iteration's time; OpenSSL's run shows up in the counters
    // alone.
    state.SetIterationTime(t);
    if (std::memcmp(a, b, 16) != 0) state.SkipWithError("digests differ from OpenSSL's");
  }
  // 64 MiB times 10 iterations gives 640, the amount each side hashed.
  double mib = static_cast<double>(kSize) * state.iterations() / (1 << 20);
  state.counters["MiB_per_s"] = mib / ours_total;
  state.counters["openssl_MiB_per_s"] = mib / reference_total;
  state.counters["ratio"] = reference_total / ours_total;
  nameSummaryRow(state, "MiB_per_s", "openssl_MiB_per_s");
}

BENCHMARK(BM_Md5_64MiB)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
