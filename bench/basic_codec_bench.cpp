/*
 * Measures how fast Applesoft source is turned into a program image and how fast that image is
 * listed back as text. Both benchmarks use the same generated program and prepare their input
 * before the timed loop, so only the conversion is timed. One byte rate counts source text and the
 * other counts image bytes, so the two can't be compared directly.
 */
#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>

#include "app/basic/basic_detokenizer.h"
#include "app/basic/basic_tokenizer.h"

namespace {

// About 600 lines of ordinary Applesoft: statements, strings, DATA, REM.
std::string sampleProgram() {
  const char* lines[] = {
      "HOME:PRINT \"TESSAN{ctrl-g}\";TAB(10);X$",
      "FOR I=1 TO 100 STEP 2:A(I)=I*I+SQR(I):NEXT I",
      "IF A>B AND NOT C THEN GOSUB 1000:REM CHECK THE LIMITS",
      "DATA 1, 2 ,3,\"A:B\",HELLO WORLD",
      "HGR:HCOLOR=3:HPLOT 0,0 TO 279,191:DRAW 1 AT 10,10",
      "X=PEEK(-16384):IF X<128 THEN 60",
  };
  std::string text;
  for (int n = 0; n < 600; ++n) text += std::to_string(10 * n) + " " + lines[n % 6] + "\n";
  return text;
}

void BM_TokenizeProgram(benchmark::State& state) {
  const std::string text = sampleProgram();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const k7m::BasicProgramImage image = k7m::tokenizeBasicProgram(text.c_str(), 0x0801);
    bytes = image.bytes.size();
    benchmark::DoNotOptimize(image.bytes.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["image_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_TokenizeProgram);

void BM_ListProgram(benchmark::State& state) {
  const k7m::BasicProgramImage image = k7m::tokenizeBasicProgram(sampleProgram().c_str(), 0x0801);
  for (auto _ : state) {
    const char* text = k7m::BasicDetokenizer::detokenizeApplesoft(image.bytes.data(),
                                                                  static_cast<std::int32_t>(image.bytes.size()), false);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.bytes.size()));
}
BENCHMARK(BM_ListProgram);

}  // namespace
