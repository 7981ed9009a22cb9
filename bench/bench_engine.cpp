#include "CCosTable.h"
#include "CWave.h"

#include <QImage>

#include <benchmark/benchmark.h>

namespace {

const CCosTable g_cosTable;

void BM_Init(benchmark::State& _state)
{
    QImage image(int(_state.range(0)), int(_state.range(1)), QImage::Format_ARGB32);
    CWave wave(&image, const_cast<CCosTable*>(&g_cosTable));
    for (auto _ : _state) {
        wave.init();
        benchmark::DoNotOptimize(wave.palette().data());
    }
}

void BM_Advance(benchmark::State& _state)
{
    QImage image(int(_state.range(0)), int(_state.range(1)), QImage::Format_ARGB32);
    image.fill(Qt::black);
    CWave wave(&image, const_cast<CCosTable*>(&g_cosTable));
    for (auto _ : _state) {
        wave.advance();
        benchmark::DoNotOptimize(image.constBits());
    }
}

} // namespace

BENCHMARK(BM_Init)->Args({640, 480})->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Advance)->Args({640, 480})->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
