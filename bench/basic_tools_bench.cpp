// The text tools run on every keystroke in the BASIC window: completion reads
// the whole program, colouring reads each visible line.
#include <string>

#include <benchmark/benchmark.h>

#include "app/basic/basic_completion.h"
#include "app/basic/basic_format.h"
#include "app/basic/basic_lines.h"

namespace {

// Builds a program numbered 10, 20, 30 and so on, cycling through four kinds of line. Names carry
// the index, so the number of different variables grows with the program: 1000 lines give 250 loop
// variables, I0, I4 and on to I996.
std::string program(int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i) {
    const std::string n = std::to_string(10 * (i + 1));
    switch (i % 4) {
      case 0:
        text += n + " FOR I" + std::to_string(i) + " = 1 TO 10: PRINT \"HELLO\";I: NEXT\n";
        break;
      case 1:
        text += n + " DIM A" + std::to_string(i) + "(5): INPUT \"NAME\";N$" + std::to_string(i) + "\n";
        break;
      case 2:
        text += n + " IF X > 3 THEN GOSUB " + std::to_string(10 * i) + "\n";
        break;
      default:
        text += n + " REM A REMARK: X = 1\n";
        break;
    }
  }
  return text;
}

void BM_Complete(benchmark::State& state) {
  const std::string text = program(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(k7m::native::basic::complete(text, "10 PRINT NA", 12));
  // Items are program lines, so equal rates at 100 and 1000 lines mean the cost grows in
  // proportion to length.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Complete)->Arg(100)->Arg(1000);

void BM_Highlight(benchmark::State& state) {
  const std::string line = "10 FOR I = 1 TO 10: PRINT \"HELLO\";I: HCOLOR= 3: HPLOT X,Y TO X2,Y2: NEXT I";
  for (auto _ : state) benchmark::DoNotOptimize(k7m::native::basic::highlight(line));
}
BENCHMARK(BM_Highlight);

void BM_Renumber(benchmark::State& state) {
  const std::string text = program(static_cast<int>(state.range(0)));
  // The text is const, so each pass renumbers the same input, not the previous result.
  for (auto _ : state) benchmark::DoNotOptimize(k7m::native::basic::renumber(text, 10, 10));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Renumber)->Arg(1000);

}  // namespace
